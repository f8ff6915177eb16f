// Questions an agent asks through its ask tool: the renderer reads them, the chat answers them.
export { type AskOption, type AskQuestion, isAskTool, parseQuestion } from "../render";
