// The last row of a terminal's screen that holds the program's output: a long press below it
// selects nothing, and a selection's end stops there. An agent CLI draws its input box at the
// bottom; the output ends above that box.

const AGENT_BOX = [
  /Ask anything/,
  /Type a message/,
  /Build ·/,
  /Plan ·/,
  /Ready ·/,
  /esc to interrupt/,
  /tab for commands/,
  /\?\s*What would you like to do/,
  /agy\s*>/,
  /continue\s*\?\s*\[y\/n\]/i,
];

// A line drawn by the box (its frame, or the prompt inside it).
const BOX_OR_PROMPT = /^\s*(?:[\u2500-\u257f>❯›»]|agy\s*>)/;

export interface ScreenRows {
  // The visible rows' texts, top to bottom, and the buffer row of the first.
  rows: readonly string[];
  firstRow: number;
  // The cursor's buffer row.
  cursorRow: number;
  alternate: boolean;
}

export function lastContentRow(s: ScreenRows): number {
  const lastRow = s.firstRow + s.rows.length - 1;
  if (s.alternate) return lastRow;
  const from = Math.max(0, s.rows.length - 10);
  const tail = s.rows.slice(from);
  if (tail.some((row) => AGENT_BOX.some((re) => re.test(row)))) {
    const top = tail.findIndex((row) => BOX_OR_PROMPT.test(row));
    if (top >= 0) return Math.max(s.firstRow, s.firstRow + from + top - 1);
  }
  let lastText = -1;
  for (let i = s.rows.length - 1; i >= 0; i--) {
    if (s.rows[i].trim()) {
      lastText = s.firstRow + i;
      break;
    }
  }
  return Math.min(lastRow, Math.max(lastText, s.cursorRow));
}
