// The transcript, drawn as plain text until the message renderer takes over: the renderer is
// meant to replace this one component, with the same props.
import type { ChatMessage } from "./chatTypes";

export interface ChatMessagesProps {
  messages: readonly ChatMessage[];
}

function body(m: ChatMessage): string {
  if (m.role !== "tool") return m.content;
  const call = m.toolCalls?.[0]?.description || m.content;
  const output = m.toolResult?.output ?? "";
  return output && output !== call ? `${call}\n${output}` : call;
}

export function ChatMessages({ messages }: ChatMessagesProps) {
  return (
    <div className="vk-chat-messages" data-testid="chat-messages">
      {messages.map((m) => (
        <div key={m.id} className="vk-chat-message" data-role={m.role} data-status={m.status ?? ""} data-phase={m.phase ?? ""}>
          {m.role === "tool" ? <div className="vk-chat-tool-name">{m.toolName ?? "tool"}</div> : null}
          <div className="vk-chat-text">{body(m)}</div>
        </div>
      ))}
    </div>
  );
}
