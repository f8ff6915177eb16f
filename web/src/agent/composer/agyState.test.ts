import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge, type FakeTransport } from "../../testSupport/fakeTransport";
import { chatController } from "../chat/chatController";
import { useChatSelection } from "../chat/selection";
import { chooseAgyProject, setAutoApprove, useAgyState } from "./agyState";

const sessions = () => chatController.sessions.getState();
const kept = () =>
  Object.keys(localStorage)
    .filter((k) => k.startsWith("agy:auto-approve:"))
    .sort();

describe("Antigravity's auto-approval, toggled from the composer", () => {
  let transport: FakeTransport;
  beforeEach(() => {
    const fake = fakeBridge(() => ({ value: null }));
    transport = fake.transport;
    installBridge(fake.client);
    localStorage.clear();
    useChatSelection.setState({ repoKey: "local:/w/repo" });
  });
  afterEach(() => {
    for (const key of Object.keys(sessions().sessions)) sessions().remove(key);
    chatController.newConversation();
    installBridge(null);
    localStorage.clear();
  });

  it("an agent session is told, and both its keys are written and removed again", () => {
    sessions().ensure("task:1");
    sessions().patch("task:1", { cliSessionId: "ses-2" });
    chatController.setActiveKey("task:1");
    setAutoApprove(true);
    expect(sessions().sessions["task:1"].autoApprove).toBe(true);
    expect(kept()).toEqual(["agy:auto-approve:cli:ses-2", "agy:auto-approve:task:1"]);
    setAutoApprove(false);
    expect(sessions().sessions["task:1"].autoApprove).toBe(false);
    expect(kept()).toEqual([]);
    expect(transport.calls("agy_set_session_auto_approve").map((c) => c.args)).toEqual([
      { sessionId: "ses-2", autoApprove: true },
      { sessionId: "ses-2", autoApprove: false },
    ]);
  });

  it('a listed session opened by its "cli:" key is told under that id', () => {
    sessions().ensure("cli:ses-9");
    chatController.setActiveKey("cli:ses-9");
    setAutoApprove(true);
    expect(kept()).toEqual(["agy:auto-approve:cli:ses-9"]);
    expect(transport.calls("agy_set_session_auto_approve").map((c) => c.args)).toEqual([
      { sessionId: "ses-9", autoApprove: true },
    ]);
  });

  it("before the first prompt the flag waits under the current task's key, with no conversation made and nobody told", () => {
    setAutoApprove(true);
    const task = chatController.view.getState().currentTask;
    expect(task?.repoKey).toBe("local:/w/repo");
    expect(kept()).toEqual([`agy:auto-approve:${task?.key}`]);
    expect(Object.keys(sessions().sessions)).toEqual([]);
    // Off again: the same task, not a new one.
    setAutoApprove(false);
    expect(chatController.view.getState().currentTask).toEqual(task);
    expect(kept()).toEqual([]);
    expect(transport.calls("agy_set_session_auto_approve")).toEqual([]);
  });

  it("a chosen project is given to runs by its name, its id without one", () => {
    useAgyState.setState({
      projects: [
        { id: "p1", name: "Alpha", folders: [], is_default: false },
        { id: "p2", name: "", folders: [], is_default: false },
      ],
    });
    for (const [id, sent] of [
      ["p1", "Alpha"],
      ["p2", "p2"],
      ["auto", "auto"],
    ]) {
      chooseAgyProject(id);
      expect([useAgyState.getState().chosen, useChatSelection.getState().agyProject]).toEqual([id, sent]);
    }
  });
});
