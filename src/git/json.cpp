// The records as the interface receives them: snake_case keys in declaration order.
#include <nlohmann/json.hpp>

#include "git/git.h"

namespace velkor::git {

void to_json(Json& j, const GitStatusFile& f) {
  j = Json{{"path", f.path}, {"status", f.status}, {"staged", f.staged}};
}

void to_json(Json& j, const GitRepoStatus& s) {
  // Both optional fields go in as null first, so their keys are present even without an upstream
  // or a main worktree. The files convert one by one through the GitStatusFile overload above, so
  // a change to its keys shows up here too.
  j = Json{
      {"repo_path", s.repo_path}, {"repo_name", s.repo_name}, {"branch", s.branch},  {"files", s.files},
      {"ahead", s.ahead},         {"behind", s.behind},       {"upstream", nullptr}, {"is_worktree", s.is_worktree},
      {"worktree_of", nullptr}};
  // Overwrites the null placed above; an empty optional must not be dereferenced, hence the test.
  if (s.upstream) j["upstream"] = *s.upstream;
  if (s.worktree_of) j["worktree_of"] = *s.worktree_of;
}

void to_json(Json& j, const GitChangedFile& f) {
  j = Json{
      {"path", f.path}, {"status", f.status}, {"additions", f.additions}, {"deletions", f.deletions}, {"diff", f.diff}};
}

void to_json(Json& j, const GitCommitResult& r) {
  // A result without a hash carries null, not an empty string, so the receiver can tell the two
  // apart.
  j = Json{{"success", r.success}, {"output", r.output}, {"commit_hash", nullptr}};
  if (r.commit_hash) j["commit_hash"] = *r.commit_hash;
}

void to_json(Json& j, const GitCommitEntry& e) {
  j = Json{{"hash", e.hash}, {"parents", e.parents}, {"author", e.author}, {"email", e.email},
           {"date", e.date}, {"message", e.message}, {"refs", e.refs}};
}

void to_json(Json& j, const GitCommitFile& f) {
  j = Json{{"path", f.path}, {"change_type", f.change_type}, {"insertions", f.insertions}, {"deletions", f.deletions}};
}

void to_json(Json& j, const GitCommitDetail& d) {
  // The nested list goes through the GitCommitFile overload; a commit without files gives an empty
  // array.
  j = Json{{"hash", d.hash},       {"author", d.author}, {"email", d.email}, {"date", d.date},
           {"message", d.message}, {"refs", d.refs},     {"files", d.files}};
}

}  // namespace velkor::git
