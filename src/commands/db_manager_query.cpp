#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/db_manager.h"
#include "commands/db_manager_client.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::commands::db_manager {

namespace {

namespace process = platform::process;

std::string limit_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// Output is decoded once; valid UTF-8 (nearly all of it) is taken over without a copy.
std::string decode(std::string&& bytes) {
  if (text::is_utf8(bytes)) return std::move(bytes);
  return platform::utf8_lossy(bytes);
}

// The lines of a client's output: "\r" before "\n" removed, empty lines dropped.
std::vector<std::string_view> output_lines(std::string_view out) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> split(std::string_view line, char sep) {
  std::vector<std::string> cells;
  for (;;) {
    auto at = line.find(sep);
    cells.emplace_back(line.substr(0, at));
    if (at == std::string_view::npos) return cells;
    line.remove_prefix(at + 1);
  }
}

// An unsigned decimal number, an optional "+" in front; none for anything else or an overflow.
std::optional<std::uint64_t> read_count(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

QueryResult affected(std::uint64_t n) {
  QueryResult r;
  r.columns = {"affected_rows"};
  r.rows = {{std::to_string(n)}};
  r.row_count = 1;
  return r;
}

// Header and rows from records of cells.
QueryResult table_of(std::vector<std::vector<std::string>> records) {
  QueryResult r;
  if (records.empty()) return r;
  r.columns = std::move(records.front());
  records.erase(records.begin());
  r.rows = std::move(records);
  r.row_count = r.rows.size();
  return r;
}

// mysql -B writes a backslash, a tab, a line break and a NUL inside a value as "\\", "\t", "\n"
// and "\0", so the lines and tabs of its output stay the table's; the cell is the value again.
std::string unescape_batch_cell(std::string_view cell) {
  if (cell.find('\\') == std::string_view::npos) return std::string(cell);
  std::string out;
  out.reserve(cell.size());
  for (std::size_t i = 0; i < cell.size(); ++i) {
    char ch = cell[i];
    if (ch != '\\' || i + 1 == cell.size()) {
      out.push_back(ch);
      continue;
    }
    switch (cell[i + 1]) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case '0': out.push_back('\0'); break;
      default: out.push_back(ch); continue;
    }
    ++i;
  }
  return out;
}

QueryResult parse_tsv(std::string_view out) {
  auto lines = output_lines(out);
  std::vector<std::vector<std::string>> records;
  records.reserve(lines.size());
  for (auto line : lines) {
    auto cells = split(line, '\t');
    for (auto& cell : cells) cell = unescape_batch_cell(cell);
    records.push_back(std::move(cells));
  }
  return table_of(std::move(records));
}

// psql's command tag: the last number on its last line ("INSERT 0 5", "UPDATE 3").
std::uint64_t count_from_tag(std::string_view out) {
  auto lines = output_lines(out);
  if (lines.empty()) return 0;
  std::uint64_t count = 0;
  for (const auto& piece : split(lines.back(), ' ')) {
    if (auto n = read_count(piece)) count = *n;
  }
  return count;
}

// The value the statement appended after a statement without rows printed last: MySQL's
// "ROW_COUNT()" and its number. A negative one (MySQL's "not applicable") counts as 0.
std::uint64_t count_from_last_cell(const std::vector<std::vector<std::string>>& records) {
  if (records.empty() || records.back().empty()) return 0;
  return read_count(records.back().front()).value_or(0);
}

// sqlite3's ".changes on" line after a statement ("changes: 3   total_changes: 5"): the first
// number of the last such line; 0 without one.
std::uint64_t count_from_changes_line(std::string_view out) {
  auto lines = output_lines(out);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    if (!line.starts_with("changes:")) continue;
    line = text::trim_start(line.substr(8));
    return read_count(line.substr(0, line.find(' '))).value_or(0);
  }
  return 0;
}

std::string_view skip_comments(std::string_view s) {
  for (;;) {
    s = text::trim_start(s);
    if (s.starts_with("--")) {
      auto nl = s.find('\n');
      s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
    } else if (s.starts_with("/*")) {
      auto end = s.find("*/", 2);
      s.remove_prefix(end == std::string_view::npos ? s.size() : end + 2);
    } else {
      return s;
    }
  }
}

bool starts_with_word(std::string_view s, std::string_view upper_word) {
  if (s.size() < upper_word.size()) return false;
  return text::ascii_lower(s.substr(0, upper_word.size())) == text::ascii_lower(upper_word);
}

std::string without_trailing_semicolons(std::string_view s) {
  for (;;) {
    s = text::trim(s);
    if (!s.ends_with(';')) return std::string(s);
    s.remove_suffix(1);
  }
}

}  // namespace

std::string mongo_eval_line(std::string_view script) {
  return fmt::format("db = connect(process.env.VELKOR_MONGO_URI); {}", script);
}

Result<process::Outcome> run_client(const ClientCommand& cmd, const std::vector<std::string>& extra,
                                    const std::optional<std::string>& input, const ClientLimits& limits) {
  std::vector<std::string> args = cmd.args;
  args.insert(args.end(), extra.begin(), extra.end());
  process::Options o;
  o.env = cmd.env;
  o.input = input;
  o.timeout = limits.overall;
  // One byte past the limit tells "exactly the limit" from "more than the limit".
  o.max_out = limits.max_stream + 1;
  o.max_err = limits.max_stream + 1;
  o.stop_at_max_out = true;
  o.stop_at_max_err = true;
  auto r = process::run(cmd.program, args, o);
  if (!r) return fail(fmt::format("Failed to run {}: {}", cmd.program, r.error()));
  if (r->timed_out) return fail(fmt::format("{} timed out after {}", cmd.program, limit_text(limits.overall)));
  if (r->out.size() > limits.max_stream || r->err.size() > limits.max_stream)
    return fail(fmt::format("{} output exceeds {}", cmd.program, size_text(limits.max_stream)));
  return r;
}

bool returns_rows(DbKind kind, std::string_view statement) {
  std::string_view s = skip_comments(statement);
  auto any = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words) {
      if (starts_with_word(s, w)) return true;
    }
    return false;
  };
  switch (kind) {
    case DbKind::Postgres: return any({"SELECT", "WITH"});
    case DbKind::MySql: return any({"SELECT", "WITH", "SHOW"});
    case DbKind::Sqlite: return any({"SELECT", "WITH", "PRAGMA"});
    default: return false;
  }
}

std::string mongo_script(const std::string& statement) {
  if (statement.find("forEach") != std::string::npos || text::trim_start(statement).starts_with("JSON.stringify"))
    return statement;
  std::string_view q = statement;
  while (!q.empty() && q.back() == ';') q.remove_suffix(1);
  q = text::trim(q);
  bool cursor = q.find(".find(") != std::string_view::npos && q.find(".toArray(") == std::string_view::npos;
  if (cursor) return fmt::format("JSON.stringify({}.toArray())", q);
  return fmt::format("JSON.stringify({})", q);
}

QueryResult parse_mongo_output(std::string_view out) {
  std::string joined;
  for (std::string_view rest = out; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    auto t = text::trim(line);
    if (t.empty() || t.starts_with("switched to db") || t.starts_with("Warning")) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined.append(line);
  }
  std::string text(text::trim(joined));
  QueryResult r;
  if (text.empty()) {
    r.error = "No output";
    return r;
  }
  if (text.starts_with('[') || text.starts_with('{')) {
    // nlohmann's plain json keeps object keys in a sorted map: ascending byte order.
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_array()) {
      if (doc.empty()) return r;
      if (doc.front().is_object()) {
        for (const auto& [k, v] : doc.front().items()) r.columns.push_back(k);
      }
      r.rows.reserve(doc.size());
      for (const auto& el : doc) {
        std::vector<std::string> row;
        row.reserve(r.columns.size());
        for (const auto& col : r.columns) {
          if (!el.is_object()) {
            row.emplace_back();
            continue;
          }
          auto it = el.find(col);
          if (it == el.end()) row.emplace_back();
          else if (it->is_string()) row.push_back(it->get<std::string>());
          else row.push_back(it->dump());
        }
        r.rows.push_back(std::move(row));
      }
      r.row_count = r.rows.size();
      return r;
    }
  }
  r.columns = {"result"};
  for (auto line : split(text, '\n')) {
    if (!text::trim(line).empty()) r.rows.push_back({line});
  }
  r.row_count = r.rows.size();
  return r;
}

namespace {

// A statement's run, up to the output its rows are read from; `done` when there is nothing to read.
struct Ran {
  DbKind kind = DbKind::Unsupported;
  bool rows = false;
  std::string out;
  std::optional<QueryResult> done;
};

Result<Ran> run_statement(const DbConnection& c, const std::string& statement, const ClientLimits& limits,
                          bool read_only) {
  DbKind kind = kind_of(c.db_type);
  ClientCommand cmd = build_client_command(c, read_only);
  if (kind == DbKind::Unsupported)
    return fail(fmt::format(
        "Unsupported database type: {}. Only PostgreSQL, MySQL, MariaDB, MongoDB, and SQLite are supported.",
        c.db_type));

  // psql runs a -c text that begins with a backslash as its own command (\!, \o, \copy, ...);
  // any other text goes to the server whole, where a backslash is only SQL's.
  if (kind == DbKind::Postgres && text::trim_start(statement).starts_with('\\'))
    return fail("Only SQL runs here: psql's backslash commands are refused");

  const bool rows = kind == DbKind::Mongo || returns_rows(kind, statement);
  std::vector<std::string> extra;
  std::optional<std::string> input;
  switch (kind) {
    case DbKind::Postgres: extra = {"--csv", "-c", statement}; break;
    case DbKind::MySql:
      // mysql prints nothing for a statement without rows: the count is asked for after it.
      extra = {"-B", "-e", rows ? statement : without_trailing_semicolons(statement) + "\n;SELECT ROW_COUNT()"};
      break;
    case DbKind::Sqlite:
      // The line break ends a trailing "--" comment; the shell runs what is left at the end of its
      // input, so nothing is added to the user's statement and an error quotes it alone. The count
      // of a statement without rows is the shell's own line after it ("changes: N ...").
      if (!rows) extra = {"-cmd", ".changes on"};
      input = statement + "\n";
      break;
    case DbKind::Mongo: extra = {"--eval", mongo_eval_line(mongo_script(statement))}; break;
    case DbKind::Unsupported: break;
  }

  auto run = run_client(cmd, extra, input, limits);
  if (!run) return fail(run.error());
  Ran ran{kind, rows, {}, {}};
  if (run->exit_code != 0) {
    QueryResult r;
    r.error = platform::utf8_lossy(run->err);
    ran.done = std::move(r);
    return ran;
  }
  ran.out = decode(std::move(run->out));
  return ran;
}

QueryResult read_output(const Ran& ran) {
  const std::string& out = ran.out;
  switch (ran.kind) {
    case DbKind::Postgres:
      if (!ran.rows) return affected(count_from_tag(out));
      return table_of(text::parse_csv(out));
    case DbKind::MySql:
      if (!ran.rows) return affected(count_from_last_cell(parse_tsv(out).rows));
      return parse_tsv(out);
    case DbKind::Sqlite:
      if (!ran.rows) return affected(count_from_changes_line(out));
      return table_of(text::parse_csv(out));
    case DbKind::Mongo: return parse_mongo_output(out);
    case DbKind::Unsupported: break;
  }
  return QueryResult{};
}

}  // namespace

Result<QueryResult> exec_query(const DbConnection& c, const std::string& statement, const ClientLimits& limits,
                               bool read_only) {
  auto ran = run_statement(c, statement, limits, read_only);
  if (!ran) return fail(ran.error());
  if (ran->done) return std::move(*ran->done);
  return read_output(*ran);
}

Result<bridge::JsonText> exec_query_text(const DbConnection& c, const std::string& statement,
                                         const ClientLimits& limits) {
  auto ran = run_statement(c, statement, limits, /*read_only=*/false);
  if (!ran) return fail(ran.error());
  if (ran->done) return query_text(*ran->done);
  if (ran->rows && (ran->kind == DbKind::Postgres || ran->kind == DbKind::Sqlite)) return csv_query_text(ran->out);
  return query_text(read_output(*ran));
}

}  // namespace velkor::commands::db_manager
