// The body of agent mode: the agent shell with the chat view in its main area. Made once and
// only hidden, like the terminal body, so a turn goes on whatever is shown.
import { ChatView } from "../agent/chat/ChatView";
import { AgentShell as Shell } from "../agent/shell/AgentShell";

export function AgentShell({ hidden }: { hidden: boolean }) {
  return <Shell hidden={hidden} chat={<ChatView />} />;
}
