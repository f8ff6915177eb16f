#pragma once
// Finding the programs the core starts, and the PATH its agent processes get.
//
// Nothing here keeps state: every call reads the environment and the file system afresh, so a
// tool installed while the application runs is found on the next call.
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::bin_resolver {

// A program to start, still to be configured by the caller: its arguments, and the environment
// variables set over the inherited environment.
struct ProcessCommand {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The package-manager and system folders searched for tools, in order. Homebrew's folder is the
// one Homebrew uses on Linux.
std::span<const std::filesystem::path> tool_folders();

// An absolute path is its own only candidate; otherwise each tool folder joined with the name.
std::vector<std::filesystem::path> candidates(std::string_view name);
// The first candidate of the trimmed name that is a regular file.
std::optional<std::filesystem::path> resolve(std::string_view name);
// The resolved program, or the name exactly as given so that the process's PATH decides.
ProcessCommand command(std::string_view name);
// The candidates joined with ", ", for the callers' not-found messages.
std::string searched(std::string_view name);

// The same over a folder list of the caller's own.
std::vector<std::filesystem::path> candidates_in(std::span<const std::filesystem::path> folders, std::string_view name);
std::optional<std::filesystem::path> resolve_in(std::span<const std::filesystem::path> folders, std::string_view name);

// $HOME when set and not empty, else the account's home folder, else "/".
std::filesystem::path home_dir();
// The PATH of agent processes started headless: the user's own tool folders first, then the
// process's own PATH when it is valid text.
std::string widened_path();
// Sets PATH of `cmd` to the widened PATH; the rest of the environment stays inherited.
void with_user_path(ProcessCommand& cmd);

// `text` without the Unicode white space around it.
std::string_view trim(std::string_view text);
// The environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace velkor::bin_resolver
