// One tool call of a transcript: a row that opens onto its request and its result, or the
// special forms of to-do lists, questions and subagent calls.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { dispatchWindowEvent } from "../../frame/windowEvents";
import { CopyButton } from "../../ui/CopyButton";
import { DiffView } from "./DiffView";
import { parseJson, prettyJson } from "./json";
import { KeyValueView, OutputView } from "./OutputViews";
import {
  ASK_DEFAULT_QUESTION,
  exitCode,
  isAskTool,
  isEditLikeTool,
  isMcpTool,
  isRiskyAnswer,
  isSubagentTool,
  isTodoTool,
  type McpRequest,
  parseMcpRequest,
  parseQuestion,
  parseQuestionForm,
  parseTodos,
  shownAnswer,
  subagentTitle,
  toolCanOpen,
  toolColour,
  toolLabel,
  toolStartsOpen,
} from "./tools";
import type { AskQuestion, ChatPart, TodoItem } from "./types";

export const OPEN_SUBSESSION_EVENT = "agentic-open-subsession";
export const ANSWER_QUESTION_EVENT = "agentic-answer-question";

export function Spinner() {
  return <span className="vk-spinner vk-r-spinner" aria-hidden="true" />;
}

function TodoDot({ status }: { status: string }) {
  if (status === "completed")
    return (
      <span className="vk-r-todo-dot vk-r-ok" aria-hidden="true">
        ✓
      </span>
    );
  if (status === "in_progress") return <Spinner />;
  return (
    <span className="vk-r-todo-dot" aria-hidden="true">
      ○
    </span>
  );
}

export function TodoList({ items }: { items: TodoItem[] }) {
  return (
    <ul className="vk-r-todos">
      {items.map((item, i) => (
        <li key={i} data-status={item.status}>
          <TodoDot status={item.status} />
          <span className="vk-r-todo-text">{item.text}</span>
          {item.priority && <span className="vk-r-muted">{item.priority}</span>}
        </li>
      ))}
    </ul>
  );
}

export const todoProgress = (items: TodoItem[]) =>
  `${items.filter((i) => i.status === "completed").length}/${items.length}`;

function TodoCard({ items, running }: { items: TodoItem[]; running: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="vk-r-card vk-r-todo-card">
      <div className="vk-r-card-head">
        <span>{t("agentic:todos")}</span>
        <span className="vk-r-muted">{todoProgress(items)}</span>
        {running && <Spinner />}
      </div>
      <TodoList items={items} />
    </div>
  );
}

export function QuestionForm({ question }: { question: AskQuestion }) {
  const { t } = useTranslation();
  const [own, setOwn] = useState("");
  const answer = (label: string) => dispatchWindowEvent(ANSWER_QUESTION_EVENT, { label });
  const sendOwn = () => {
    if (own.trim()) answer(own);
  };
  return (
    <div className="vk-r-question">
      <div className="vk-r-question-text">
        {question.question === ASK_DEFAULT_QUESTION ? t("agentic:askNeedsInput") : question.question}
      </div>
      <div className="vk-r-question-options">
        {question.options.map((o, i) => (
          <button key={i} type="button" className="vk-r-option" onClick={() => answer(o.label)}>
            <strong>{o.label}</strong>
            {o.description && <span className="vk-r-muted">{o.description}</span>}
          </button>
        ))}
      </div>
      <div className="vk-r-question-own">
        <input
          className="vk-input"
          value={own}
          placeholder={t("agentic:askCustomPlaceholder")}
          onChange={(e) => setOwn(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              sendOwn();
            }
          }}
        />
        <button type="button" className="vk-button" onClick={sendOwn} disabled={!own.trim()}>
          {t("common:send")}
        </button>
      </div>
    </div>
  );
}

function McpRequestView({ request }: { request: McpRequest }) {
  const { t } = useTranslation();
  const [codeOpen, setCodeOpen] = useState(false);
  return (
    <div className="vk-r-mcp">
      {request.calls.map((call, i) => (
        <div key={i} className="vk-r-kv">
          <div className="vk-r-kv-row">
            <span className="vk-r-kv-key">{t("agentic:mcpServer")}</span>
            <span className="vk-r-kv-value">{call.server}</span>
          </div>
          <div className="vk-r-kv-row">
            <span className="vk-r-kv-key">{t("agentic:mcpMethod")}</span>
            <span className="vk-r-kv-value">{call.method}</span>
          </div>
          {call.args.map((a, j) => (
            <div key={j} className="vk-r-kv-row">
              <span className="vk-r-kv-key">{a.key}</span>
              {a.kind === "text" ? (
                <pre className="vk-r-pre">{a.value}</pre>
              ) : (
                <span className="vk-r-kv-value">{a.value}</span>
              )}
            </div>
          ))}
        </div>
      ))}
      {request.code && (
        <div>
          <button type="button" className="vk-r-toggle" aria-expanded={codeOpen} onClick={() => setCodeOpen(!codeOpen)}>
            <span aria-hidden="true">{codeOpen ? "▾" : "▸"}</span> {t("agentic:mcpCode")}
          </button>
          {codeOpen && <pre className="vk-r-pre">{request.code}</pre>}
        </div>
      )}
    </div>
  );
}

function StatusIcon({ running, failed, stopped }: { running: boolean; failed: boolean; stopped: boolean }) {
  if (running) return <Spinner />;
  if (stopped)
    return (
      <span className="vk-r-muted" aria-hidden="true">
        ■
      </span>
    );
  return failed ? (
    <span className="vk-r-bad" aria-hidden="true">
      ✕
    </span>
  ) : (
    <span className="vk-r-ok" aria-hidden="true">
      ✓
    </span>
  );
}

function SubagentChip({ part, toolName, running }: { part: ChatPart; toolName: string; running: boolean }) {
  const id = part.tool?.subagentSessionId ?? "";
  const agent = toolName === "task" ? "subagent" : toolName;
  const title = subagentTitle(part.tool?.description || part.content);
  return (
    <button
      type="button"
      className="vk-r-subagent"
      onClick={() => dispatchWindowEvent(OPEN_SUBSESSION_EVENT, { id, agent, title })}
    >
      <StatusIcon
        running={running}
        failed={part.status !== "stopped" && part.tool?.success === false}
        stopped={part.status === "stopped"}
      />
      <span className="vk-r-subagent-agent">{agent}</span>
      <span className="vk-r-subagent-title">{title}</span>
    </button>
  );
}

function requestText(parameters: Record<string, unknown> | undefined, description: string): string {
  if (parameters && Object.keys(parameters).length > 0) return JSON.stringify(parameters, null, 2);
  const trimmed = description.trim();
  return (trimmed.startsWith("{") || trimmed.startsWith("[")) && parseJson(trimmed).ok
    ? prettyJson(trimmed)
    : description;
}

export interface ToolPartViewProps {
  part: ChatPart;
  // The agent answers its ask tools itself in headless runs.
  autoAnsweredAsk?: boolean;
}

export function ToolPartView({ part, autoAnsweredAsk = false }: ToolPartViewProps) {
  const { t } = useTranslation();
  const tool = part.tool ?? { name: "tool", description: part.content };
  const name = tool.name;
  const description = tool.description ?? "";
  const output = tool.output ?? "";
  const running = part.status === "pending" || part.status === "streaming";
  const failed = part.status === "error";
  const mcp = isMcpTool(name);
  const facts = { name, description, output, parameters: tool.parameters };
  // A row opens by itself once its edit's output arrives (it may be drawn while the tool still
  // runs); once the user has opened or closed it, their choice holds.
  const [chosen, setOpen] = useState<boolean | null>(null);
  const open = chosen ?? toolStartsOpen(facts);

  if (running && isSubagentTool(name) && tool.subagentSessionId) return null;
  if (isTodoTool(name)) {
    const items = parseTodos(output || part.content);
    if (items) return <TodoCard items={items} running={running} />;
  }

  const ask = isAskTool(name);
  const mcpRequest = mcp ? parseMcpRequest(description) : null;
  const summary = mcpRequest
    ? description.split("\n")[0]
    : ask
      ? (parseQuestion(part.content || output)?.question ?? description)
      : description || (running ? t("agentic:running") : "");
  const exit = exitCode(output);
  const canOpen = toolCanOpen(facts);
  const colour = toolColour(name);
  const request = requestText(tool.parameters, description);
  const answer = shownAnswer(output || part.content);

  return (
    <div className="vk-r-tool" data-tool={name} data-status={part.status}>
      <button
        type="button"
        className="vk-r-tool-row"
        aria-expanded={canOpen ? open : undefined}
        disabled={!canOpen}
        onClick={() => setOpen(!open)}
      >
        <StatusIcon running={running} failed={failed} stopped={part.status === "stopped"} />
        <span className="vk-r-tool-label">{toolLabel(name)}</span>
        <span className="vk-r-tool-summary">{summary}</span>
        {running ? (
          <span className="vk-r-badge">{t("agentic:running")}</span>
        ) : failed ? (
          <span className="vk-r-badge vk-r-bad">{t("agentic:failed")}</span>
        ) : part.status === "stopped" ? (
          <span className="vk-r-badge">{t("agentic:toolStopped")}</span>
        ) : exit !== null ? (
          <span className={`vk-r-badge ${exit !== "0" ? "vk-r-bad" : ""}`}>
            {t("agentic:exitCode", { code: exit })}
          </span>
        ) : null}
        {canOpen && <span aria-hidden="true">{open ? "▾" : "▸"}</span>}
      </button>
      {tool.subagentSessionId && !running && <SubagentChip part={part} toolName={name} running={running} />}
      {ask && (
        <div className="vk-r-ask">
          {autoAnsweredAsk ? (
            <>
              <div className="vk-r-muted">{t("agentic:askAutoAnswered")}</div>
              {answer && (
                <div className="vk-r-answer">
                  <span className={isRiskyAnswer(answer) ? "vk-r-bad" : ""}>
                    {isRiskyAnswer(answer) ? t("agentic:askAutoAnsweredRisky") : t("agentic:yourAnswer")}
                  </span>{" "}
                  {answer}
                </div>
              )}
            </>
          ) : running ? (
            (() => {
              const q = parseQuestionForm(part.content || output);
              return q ? <QuestionForm question={q} /> : null;
            })()
          ) : (
            answer && (
              <div className="vk-r-answer">
                <span>{t("agentic:yourAnswer")}</span> {answer}
              </div>
            )
          )}
        </div>
      )}
      {open && canOpen && (
        <div className="vk-r-tool-body">
          <section>
            <div className="vk-r-section-head">
              <span>{mcp ? t("agentic:request") : t("agentic:command")}</span>
              {request && <CopyButton text={request} />}
            </div>
            {mcpRequest ? (
              <McpRequestView request={mcpRequest} />
            ) : !request.trim() ? (
              <div className="vk-r-muted">—</div>
            ) : mcp ? (
              <KeyValueView text={request} />
            ) : (
              <pre className="vk-r-pre">{request}</pre>
            )}
          </section>
          <section>
            <div className="vk-r-section-head">
              <span>{mcp ? t("agentic:response") : t("agentic:result")}</span>
              {output && <CopyButton text={output} />}
            </div>
            {output ? (
              isEditLikeTool(name) && !mcp ? (
                <DiffView text={output} />
              ) : (
                <OutputView text={output} />
              )
            ) : (
              <div className="vk-r-muted">{running ? t("agentic:running") : t("agentic:noOutput")}</div>
            )}
          </section>
        </div>
      )}
      {running && <div className="vk-r-running-line" style={{ background: colour }} />}
    </div>
  );
}
