// Presentation rules of the Control Plane tab.

export function vpsPillColour(status: string): string {
  const s = status.toLowerCase();
  if (s.includes("run")) return "#a6e3a1";
  if (s.includes("stop")) return "#f38ba8";
  return "#e5c07b";
}
