// Stand-ins for the five CI providers' REST interfaces on 127.0.0.1, one small server per
// provider kind, speaking the subset the CI views use:
//   const ci = await startFakeCi("github");   // or gitlab, gitea, onedev, bitbucket
//   ci.base                                     // the API base the views are given
//   ci.addRun({...}) / ci.advance()             // runs move queued -> in_progress -> completed
//   ci.rateLimit(n)                             // the next n requests get the rate-limit answer
//   ci.jobLog(jobId, {notFound: k, blob: bool, text}) // 404 k times (or BlobNotFound), then text
//   ci.log                                      // every request: {method, path, headers, body}
//   await ci.close()
// Run as a program (`node fake_ci_server.mjs <kind>`) it prints "base <url>" and serves until its
// standard input closes, for benchmarks and for hosts that reach it with curl.
import { createServer } from "node:http";
import { pathToFileURL } from "node:url";

const PREFIX = { github: "", gitea: "/api/v1", gitlab: "/api/v4", onedev: "/~api", bitbucket: "/2.0" };
const NEXT = { queued: "in_progress", in_progress: "completed" };

export async function startFakeCi(kind = "github") {
  if (!(kind in PREFIX)) throw new Error(`unknown CI kind ${kind}`);
  const state = {
    runs: [],
    jobs: {},
    jobLogs: {},
    workflows: [{ id: 11, name: "CI", path: ".github/workflows/ci.yml", state: "active" }],
    files: {},
    rateLimited: 0,
    log: [],
  };
  const json = (res, status, value, headers = {}) => {
    res.writeHead(status, { "content-type": "application/json", ...headers });
    res.end(value === undefined ? "" : JSON.stringify(value));
  };
  const text = (res, status, body) => {
    res.writeHead(status, { "content-type": "text/plain" });
    res.end(body);
  };
  const ghRun = (r) => ({ id: r.id, name: r.name, status: r.status, conclusion: r.status === "completed" ? r.conclusion ?? "success" : null, head_branch: r.branch ?? "main", head_sha: r.sha ?? "0123456789abcdef0123", created_at: "2026-01-01T00:00:00Z", html_url: `https://ci.test/${r.id}` });

  function github(req, res, path, body) {
    let m;
    if ((m = /^\/repos\/([^/]+)\/([^/]+)\/actions\/runs$/.exec(path)) && req.method === "GET") return json(res, 200, { total_count: state.runs.length, workflow_runs: state.runs.map(ghRun) });
    if ((m = /^\/repos\/[^/]+\/[^/]+\/actions\/runs\/(\d+)\/jobs$/.exec(path))) return json(res, 200, { jobs: state.jobs[m[1]] ?? [] });
    // The real route answers a redirect to a ZIP archive; the views must not show it.
    if ((m = /^\/repos\/[^/]+\/[^/]+\/actions\/runs\/(\d+)\/logs$/.exec(path))) {
      res.writeHead(200, { "content-type": "application/zip" });
      return res.end(Buffer.from([0x50, 0x4b, 0x03, 0x04, 0, 0, 0xff, 0xfe]));
    }
    if ((m = /^\/repos\/[^/]+\/[^/]+\/actions\/jobs\/(\d+)\/logs$/.exec(path))) {
      const l = state.jobLogs[m[1]];
      if (!l) return json(res, 404, { message: "Not Found" });
      if (l.blob) return text(res, 404, "BlobNotFound: The specified blob does not exist.");
      if (l.notFound > 0) {
        l.notFound--;
        return json(res, 404, { message: "Not Found" });
      }
      return text(res, 200, l.text);
    }
    if ((m = /^\/repos\/[^/]+\/[^/]+\/actions\/runs\/(\d+)\/(cancel|rerun)$/.exec(path)) && req.method === "POST") return json(res, 202, {});
    if (/^\/repos\/[^/]+\/[^/]+\/actions\/workflows$/.test(path)) return json(res, 200, { total_count: state.workflows.length, workflows: state.workflows });
    if ((m = /^\/repos\/[^/]+\/[^/]+\/actions\/workflows\/([^/]+)\/dispatches$/.exec(path)) && req.method === "POST") return json(res, 204);
    if ((m = /^\/repos\/[^/]+\/[^/]+\/contents\/(.+)$/.exec(path))) {
      const file = state.files[decodeURIComponent(m[1])];
      // As the contents interface may: the file as one line of base64.
      return file === undefined ? json(res, 404, { message: "Not Found" }) : text(res, 200, Buffer.from(file).toString("base64"));
    }
    return json(res, 404, { message: "Not Found" });
  }

  function gitlab(req, res, path) {
    let m;
    if ((m = /^\/projects\/([^/]+)\/pipelines$/.exec(path))) return json(res, 200, state.runs.map((r) => ({ id: r.id, status: r.status === "in_progress" ? "running" : r.status === "completed" ? "success" : "pending", ref: r.branch ?? "main", sha: r.sha ?? "abc", created_at: "2026-01-01" })));
    if ((m = /^\/projects\/[^/]+\/pipeline$/.exec(path)) && req.method === "POST") return json(res, 201, { id: 99 });
    if ((m = /^\/projects\/[^/]+\/pipelines\/(\d+)\/(cancel|retry)$/.exec(path)) && req.method === "POST") return json(res, 200, {});
    if ((m = /^\/projects\/[^/]+\/pipelines\/(\d+)\/jobs$/.exec(path))) return json(res, 200, state.jobs[m[1]] ?? []);
    return json(res, 404, { message: "404 Not Found" });
  }

  function gitea(req, res, path, body) {
    return github(req, res, path, body);
  }

  function onedev(req, res, path) {
    let m;
    if (path === "/builds" && req.method === "GET") return json(res, 200, state.runs.map((r) => ({ id: r.id, number: r.id, jobName: r.name, status: r.status === "in_progress" ? "RUNNING" : r.status === "completed" ? "SUCCESSFUL" : "WAITING", branch: r.branch ?? "main", commitHash: r.sha ?? "abc" })));
    if (path === "/jobs") return json(res, 200, [{ name: "CI" }]);
    if (path === "/builds" && req.method === "POST") return json(res, 200, 99);
    if ((m = /^\/builds\/(\d+)\/(cancel|retry)$/.exec(path)) && req.method === "POST") return json(res, 200, {});
    return json(res, 404, {});
  }

  function bitbucket(req, res, path) {
    let m;
    if ((m = /^\/repositories\/[^/]+\/[^/]+\/pipelines\/$/.exec(path)) && req.method === "GET")
      return json(res, 200, { values: state.runs.map((r) => ({ uuid: `{${r.id}}`, build_number: r.id, state: { name: r.status === "completed" ? "COMPLETED" : "IN_PROGRESS", result: r.status === "completed" ? { name: "SUCCESSFUL" } : undefined }, target: { ref_name: r.branch ?? "main", commit: { hash: r.sha ?? "abc" } } })) });
    if ((m = /^\/repositories\/[^/]+\/[^/]+\/pipelines\/$/.exec(path)) && req.method === "POST") return json(res, 201, {});
    if ((m = /^\/repositories\/[^/]+\/[^/]+\/pipelines\/([^/]+)\/stopPipeline$/.exec(path))) return json(res, 204);
    return json(res, 404, {});
  }

  const handlers = { github, gitea, gitlab, onedev, bitbucket };
  const server = createServer((req, res) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => {
      const body = Buffer.concat(parts).toString("utf8");
      const url = new URL(req.url, "http://127.0.0.1");
      state.log.push({ method: req.method, path: req.url, headers: req.headers, body });
      if (state.rateLimited > 0) {
        state.rateLimited--;
        return json(res, 403, { message: "API rate limit exceeded for 127.0.0.1." });
      }
      const prefix = PREFIX[kind];
      if (!url.pathname.startsWith(prefix)) return json(res, 404, {});
      // The path as sent, so that encoded parts stay as the client encoded them.
      const raw = req.url.split("?")[0].slice(prefix.length);
      handlers[kind](req, res, raw, body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    kind,
    port,
    base: `http://127.0.0.1:${port}${PREFIX[kind]}`,
    get log() {
      return state.log;
    },
    clearLog: () => (state.log.length = 0),
    addRun: (run) => state.runs.unshift({ status: "queued", name: "CI", ...run }),
    setJobs: (runId, jobs) => (state.jobs[runId] = jobs),
    jobLog: (jobId, spec) => (state.jobLogs[jobId] = { notFound: 0, blob: false, text: "", ...spec }),
    setFile: (path, content) => (state.files[path] = content),
    setWorkflows: (list) => (state.workflows = list),
    // Every run moves one step on.
    advance: () => {
      for (const r of state.runs) r.status = NEXT[r.status] ?? r.status;
    },
    rateLimit: (n) => (state.rateLimited = n),
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const ci = await startFakeCi(process.argv[2] ?? "github");
  ci.addRun({ id: 1, status: "completed" });
  process.stdout.write(`base ${ci.base}\n`);
  process.stdin.resume();
  process.stdin.on("end", () => ci.close().then(() => process.exit(0)));
}
