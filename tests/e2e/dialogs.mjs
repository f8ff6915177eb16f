// Native dialogs for browser tests: the page's dialog calls are answered from a queue by routing
// its WebSocket to the test host; every other message passes unchanged. An empty queue answers
// null (a cancelled dialog).
export async function routeDialogs(page) {
  const answers = [];
  const asked = [];
  await page.routeWebSocket(/\/ipc/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      let m = null;
      try {
        m = typeof text === "string" ? JSON.parse(text) : null;
      } catch {
        m = null;
      }
      if (m?.t === "invoke" && typeof m.cmd === "string" && m.cmd.startsWith("plugin:dialog|")) {
        asked.push({ cmd: m.cmd, args: m.args });
        ws.send(JSON.stringify({ t: "reply", id: m.id, ok: true, value: answers.length ? answers.shift() : null }));
        return;
      }
      server.send(text);
    });
    server.onMessage((text) => ws.send(text));
  });
  return { answers, asked };
}
