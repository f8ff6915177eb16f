import { describe, expect, it } from "vitest";
import { smartToken } from "./smartToken";

// Each case marks the press with "|" before the character pressed; the answer is the text selected.
function pick(marked: string): string | null {
  const index = marked.indexOf("|");
  const line = marked.slice(0, index) + marked.slice(index + 1);
  const r = smartToken(line, index);
  return r ? line.slice(r.start, r.end) : null;
}

describe("smart tokens", () => {
  it.each([
    ['run "npm r|un build" now', "npm run build"],
    ["say 'hel|lo world'", "hello world"],
    ["type `git sta|tus -s`", "git status -s"],
    ["usage: cmd <file na|me.txt>", "file name.txt"],
    ["see [wa|rn] here", "warn"],
    ["open https://example.com/a?b=1&c=2#x|y, then", "https://example.com/a?b=1&c=2#xy"],
    ["(see http://exa|mple.org/path).", "http://example.org/path"],
    ["ssh to 10.0.|0.12:2222 now", "10.0.0.12:2222"],
    ["route 192.168.1.0/2|4 via", "192.168.1.0/24"],
    ["addr 1.2.3|.4 ok", "1.2.3.4"],
    ["ether 0a:1b:2c:3d:|4e:5f brd", "0a:1b:2c:3d:4e:5f"],
    ["mac 0A-1B-2C-3D-4E-|5F", "0A-1B-2C-3D-4E-5F"],
    ["id 123e4567-e89b-12d3-a456-42661417|4000 done", "123e4567-e89b-12d3-a456-426614174000"],
    ["error at src/a.ts:1|2:3: boom", "src/a.ts:12:3"],
    ["at ./lib/x.py:4|2", "./lib/x.py:42"],
    ["user@ho|st:~/dir$ ls", "user@host:~/dir"],
    ["key=va|lue next", "key=value"],
    ["a |b c", "b"],
    ["a | c", null],
  ])("%j selects %j", (marked, expected) => {
    expect(pick(marked)).toBe(expected);
  });

  it("a press past the line's end takes the last token, else the whole line", () => {
    expect(pick("cd /srv/app    |")).toBe("/srv/app");
    expect(pick('echo "a b"   |')).toBe("a b");
    expect(pick("$ (((  |")).toBe("$ (((");
    expect(pick("     |")).toBeNull();
  });
});
