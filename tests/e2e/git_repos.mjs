// The repositories of tests/git/git_repo for browser tests, through their program
// (velkor-git-repos, built beside velkor-testhost): a bare origin, a working clone, a second
// clone for "behind" commits, a pre-receive hook that refuses pushes, fixed dates and a git
// configuration of their own.
import { execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";

import { tempDir } from "./harness.mjs";

// A set of repositories under `home` (a fresh temporary folder, removed by the session's clean-up,
// when none is given), which is also git's HOME. `env` is what the test host gets to use the
// same configuration; `git` runs git there for what a test reads or changes without a commit.
// Each call of `steps` runs the program once; see tests/git/git_repos_main.cpp for the steps.
export function gitRepos(session, home = null) {
  const program = process.env.VELKOR_GIT_REPOS ?? join(dirname(session.options.testhost), "velkor-git-repos");
  if (!existsSync(program)) throw new Error(`${program} is missing (cmake --build build --target velkor_git_repos_cli)`);
  if (!home) {
    home = tempDir("velkor-e2e-git-");
    session.defer(() => rmSync(home, { recursive: true, force: true }));
  }
  const steps = (...list) => {
    let out;
    try {
      out = execFileSync(program, [home, ...list.map((s) => JSON.stringify(s))], { encoding: "utf8", timeout: 60000 });
    } catch (err) {
      throw new Error(`velkor-git-repos: ${err.stdout || err.message}`);
    }
    return JSON.parse(out);
  };
  const { env } = steps();
  const git = (dir, args) => execFileSync("git", args, { cwd: dir, encoding: "utf8", timeout: 20000, env: { ...process.env, ...env } }).trim();

  // Repository `name` ({name, origin, work, other}), made on first use; the other calls take it.
  return {
    home,
    env,
    git,
    steps,
    make: (name) => ({ name, ...steps({ step: "make", repo: name }).repos[name] }),
    commitFile: (repo, file, content, message) => steps({ step: "commit", repo: repo.name, file, content, message }).results[0],
    commits: (repo, count, file, message) => steps({ step: "commits", repo: repo.name, count, file, message }).results[0],
    // git in the working clone with the next fixed date, or `daysAgo` days before now.
    gitStep: (repo, args, daysAgo = null) => steps({ step: "git", repo: repo.name, args, ...(daysAgo === null ? {} : { days_ago: daysAgo }) }).results[0],
    makeBehind: (repo, file, content) => steps({ step: "behind", repo: repo.name, file, content }),
    refusePushes: (repo, message) => steps({ step: "refuse_pushes", repo: repo.name, message }),
    allowPushes: (repo) => steps({ step: "allow_pushes", repo: repo.name }),
  };
}
