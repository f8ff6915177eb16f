import { describe, expect, it } from "vitest";
import { DEFAULT_ENDPOINTS, endpoint, endpointOverrides } from "./endpoints";

const page = (extra: Record<string, unknown>) => extra as unknown as Window;

describe("endpoint table", () => {
  it.each<[string, Record<string, unknown>, string]>([
    [
      "the test host's page takes a replacement",
      { __VLKR_ENDPOINTS: { github: "http://127.0.0.1:9" } },
      "http://127.0.0.1:9",
    ],
    [
      "the product's window ignores it",
      {
        __VLKR_ENDPOINTS: { github: "http://127.0.0.1:9" },
        webkit: { messageHandlers: { velkor: { postMessage() {} } } },
      },
      DEFAULT_ENDPOINTS.github,
    ],
    ["a value that is not text is ignored", { __VLKR_ENDPOINTS: { github: 42 } }, DEFAULT_ENDPOINTS.github],
    ["no global, the default", {}, DEFAULT_ENDPOINTS.github],
  ])("%s", (_n, win, expected) => {
    expect(endpoint("github", page(win))).toBe(expected);
  });

  it("keeps OneDev's placeholder on a name that never resolves", () => {
    expect(new URL(DEFAULT_ENDPOINTS.onedev).hostname.endsWith(".invalid")).toBe(true);
    expect(endpointOverrides(page({ __VLKR_ENDPOINTS: "x" }))).toEqual({});
  });
});
