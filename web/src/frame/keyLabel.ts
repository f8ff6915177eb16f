// A shortcut of the command key as the keyboard in front of the user names it: Apple's systems
// draw "⌘N", every other one spells "Ctrl+N" (the handlers take Ctrl there, never Meta alone).
export function isApplePlatform(platform: string): boolean {
  return /Mac|iPhone|iPad|iPod/i.test(platform);
}

export function commandKeyLabel(
  key: string,
  platform: string = typeof navigator !== "undefined" ? navigator.platform : "",
): string {
  const name = key.length === 1 ? key.toUpperCase() : key;
  return isApplePlatform(platform) ? `⌘${name}` : `Ctrl+${name}`;
}
