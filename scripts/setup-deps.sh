#!/usr/bin/env bash
# Installs everything the build, the product and the tests need on Debian 12.
# Idempotent: a second run only asks dpkg what is there and returns in a second or two.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ca-certificates curl
  # core libraries
  libboost-dev nlohmann-json3-dev libsimdjson-dev libsqlite3-dev sqlite3
  libssh2-1-dev libssh-dev libssl-dev libsodium-dev libcurl4-openssl-dev
  libtomlplusplus-dev libplist-dev libre2-dev libbrotli-dev libpng-dev libfmt-dev libicu-dev
  libsecret-1-dev libsecret-tools gnome-keyring dbus-x11
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-19 libclang-rt-19-dev
  # the C++ formatter the source check compares with (Debian 12: clang-format 14)
  clang-format
  # the plain tools the file-name index is measured against
  fd-find plocate fzf
  # programs the product starts or the tests drive
  zsh openssh-server openssh-client sshpass tmux ripgrep grep zip unzip python3 openssl
  chromium xvfb xauth minisign desktop-file-utils xclip
  # the loopback interface of the agent tests' network namespace
  iproute2
  # the OpenCode listing's running marks: the servers that hold a background shell's output open
  lsof
  # the busy machine the whole suite must also pass on (`stress-ng --cpu 8` beside `make test`)
  stress-ng
  # the database console's clients (psql, mysql, sqlite3 above) and the servers its tests start
  postgresql-15 mariadb-server
  # glyphs for Chinese (and Japanese, Korean) text in the window and the browser suite
  fonts-noto-cjk
  # interface build
  nodejs npm
  # the device preview's tests: H.264 fixtures made and checked by ffmpeg and ffprobe, and
  # Debian's own adb (a real one with no device attached)
  ffmpeg adb
  # WebKitGTK's VideoDecoder decodes H.264 ("avc1.42E01E") for the device preview only with
  # GStreamer's libav decoders
  gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)"
  [ "$status" = "installed" ] || missing+=("$p")
done

# nodejs from another source may already provide npm; do not fight it.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The web interface's packages, once the lock file's set is not already in place.
if [ -f "$root/web/package-lock.json" ]; then
  stamp="$root/web/node_modules/.velkor-lock.sha"
  want="$(sha256sum "$root/web/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd "$root/web" && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
fi

# The MCP server's one dependency (better-sqlite3, compiled here against the installed Node.js
# when no prebuilt binary can be had), once the lock file's set is not already in place.
if [ -f "$root/resources/mcp/package-lock.json" ]; then
  stamp="$root/resources/mcp/node_modules/.velkor-lock.sha"
  want="$(sha256sum "$root/resources/mcp/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd "$root/resources/mcp" && JOBS=4 npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
fi

# The real Claude Code that the agent tests drive offline, against a scripted Messages API on the
# loopback interface: one pinned version, under the build folder.
claude_version=2.1.351
build_dir="${VELKOR_BUILD:-build}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
claude_prefix="$build_dir/agents/claude-code"
if [ "$("$claude_prefix/bin/claude" --version 2>/dev/null | cut -d' ' -f1)" != "$claude_version" ]; then
  echo "[setup] installing Claude Code $claude_version into $claude_prefix"
  npm install -g --prefix "$claude_prefix" --no-audit --no-fund "@anthropic-ai/claude-code@$claude_version"
fi

# Gemini CLI and Codex for the MCP client installer's test with the real CLIs (`mcp list` in a
# temporary home, offline): one pinned version each, beside Claude Code.
gemini_version=0.61.0
gemini_prefix="$build_dir/agents/gemini-cli"
if [ "$("$gemini_prefix/bin/gemini" --version 2>/dev/null)" != "$gemini_version" ]; then
  echo "[setup] installing Gemini CLI $gemini_version into $gemini_prefix"
  npm install -g --prefix "$gemini_prefix" --no-audit --no-fund "@google/gemini-cli@$gemini_version"
fi
codex_version=0.169.0
codex_prefix="$build_dir/agents/codex"
if [ "$("$codex_prefix/bin/codex" --version 2>/dev/null | awk '{print $NF}')" != "$codex_version" ]; then
  echo "[setup] installing Codex $codex_version into $codex_prefix"
  npm install -g --prefix "$codex_prefix" --no-audit --no-fund "@openai/codex@$codex_version"
fi
# OpenCode (its launcher package with the Linux x64 binary it picks) and the Copilot CLI, for the
# agent tests that drive them offline against the scripted chat-completions provider.
opencode_version=1.18.33
opencode_prefix="$build_dir/agents/opencode"
if [ "$("$opencode_prefix/bin/opencode" --version 2>/dev/null)" != "$opencode_version" ]; then
  echo "[setup] installing OpenCode $opencode_version into $opencode_prefix"
  npm install -g --prefix "$opencode_prefix" --no-audit --no-fund \
    "opencode-ai@$opencode_version" "opencode-linux-x64@$opencode_version"
fi
copilot_version=1.0.102
copilot_prefix="$build_dir/agents/copilot"
if [ "$("$copilot_prefix/bin/copilot" --version 2>/dev/null | head -n1 | grep -o '[0-9][0-9.]*[0-9]' | head -n1)" != "$copilot_version" ]; then
  echo "[setup] installing the Copilot CLI $copilot_version into $copilot_prefix"
  npm install -g --prefix "$copilot_prefix" --no-audit --no-fund "@github/copilot@$copilot_version"
fi

# Cline for the headless turns and session readers against the real CLI (offline, pointed at the
# scripted provider's OpenAI-compatible door): one pinned version with its Linux binary, beside
# the others.
cline_version=3.0.65
cline_prefix="$build_dir/agents/cline"
if [ "$("$cline_prefix/bin/cline" --version 2>/dev/null | grep -o '[0-9][0-9.]*' | head -n1)" != "$cline_version" ]; then
  echo "[setup] installing Cline $cline_version into $cline_prefix"
  npm install -g --prefix "$cline_prefix" --no-audit --no-fund "cline@$cline_version" \
    "@cline/cli-linux-x64@$cline_version"
fi
