import { describe, expect, it } from "vitest";
import { SizeTracker } from "./signalrTransport";

describe("panel terminal sizes", () => {
  it("sends a resize only when the size really changed from what the socket last heard", () => {
    const sizes = new SizeTracker();
    const steps: [number, number, boolean][] = [
      [80, 24, false], // what the start frame said
      [120, 30, true],
      [120, 30, false],
      [0, 30, false], // not laid out yet
      [120, 0, false],
      [121, 30, true],
      [121, 31, true],
      [80, 24, true],
    ];
    expect(steps.map(([c, r]) => sizes.changed(c, r))).toEqual(steps.map(([, , want]) => want));
  });
});
