#include <utility>

#include "bridge/app_handle.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

bool is_text_kind(std::string_view kind) {
  return kind == "text" || kind == "thinking" || kind == "assistant" || kind == "reasoning";
}

std::string part_name(std::size_t index) { return "p" + std::to_string(index); }

std::size_t text_bytes(const std::optional<std::string>& s) { return s ? s->size() : 0; }

// What a kept step costs: its record and its texts.
std::size_t cost(const CliContinueStep& s) {
  return sizeof(CliContinueStep) + s.kind.size() + s.content.size() + text_bytes(s.tool) + text_bytes(s.output) +
         text_bytes(s.id);
}

// What an id kept by the stream costs: its text and the records that hold it, once in the map
// and once in the list by age.
std::size_t id_cost(std::string_view id) { return 2 * (id.size() + 64); }

// `text` without its first `n` bytes or a few more, so that it begins at a character.
void drop_front(std::string& text, std::size_t n) {
  n = std::min(n, text.size());
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  text.erase(0, n);
}

}  // namespace

LiveStepStream::LiveStepStream(const AppHandle* app, std::string request_id, std::shared_ptr<SeenToolParts> seen,
                               Clock now, std::size_t max_kept)
    : app_(app),
      request_id_(std::move(request_id)),
      seen_(std::move(seen)),
      now_(std::move(now)),
      max_kept_(max_kept),
      last_flush_(now_()) {}

std::vector<CliContinueStep> LiveStepStream::take_steps() {
  std::vector<CliContinueStep> out(std::make_move_iterator(steps_.begin()), std::make_move_iterator(steps_.end()));
  base_ += steps_.size();
  steps_.clear();
  ids_.clear();
  id_steps_.clear();
  kept_ = 0;
  return out;
}

LiveStepStream::IdState& LiveStepStream::note_id(const std::string& id, std::size_t index) {
  const auto [it, fresh] = ids_.try_emplace(id);
  if (fresh || it->second.last < index) {
    id_steps_.emplace_back(index, id);
    kept_ += id_cost(id) / 2;
    it->second.last = index;
  }
  if (fresh) kept_ += id_cost(id) / 2;
  return it->second;
}

void LiveStepStream::forget_dropped_ids() {
  while (!id_steps_.empty() && id_steps_.front().first < base_) {
    const auto& [index, id] = id_steps_.front();
    if (const auto it = ids_.find(id); it != ids_.end() && it->second.last <= index) {
      ids_.erase(it);
      kept_ -= id_cost(id) / 2;
    }
    kept_ -= id_cost(id) / 2;
    id_steps_.pop_front();
  }
}

void LiveStepStream::keep_within_bound() {
  if (kept_ <= max_kept_) return;
  // Down to three quarters of the bound, so that a part growing by small pieces is cut now and
  // then, not at each piece.
  const std::size_t goal = max_kept_ - max_kept_ / 4;
  while (kept_ > goal && steps_.size() > 1 && !(open_ && open_->index == base_)) {
    kept_ -= cost(steps_.front());
    steps_.pop_front();
    ++base_;
    forget_dropped_ids();
  }
  if (kept_ <= goal || steps_.empty()) return;
  auto& front = steps_.front();
  const std::size_t before = cost(front);
  const std::size_t over = kept_ - goal;
  if (front.output && front.output->size() > 0) drop_front(*front.output, std::min(over, front.output->size()));
  const std::size_t left = before - cost(front) < over ? over - (before - cost(front)) : 0;
  drop_front(front.content, left);
  kept_ -= before - cost(front);
}

void LiveStepStream::emit(std::string_view kind, std::string_view op, std::string part_id,
                          const std::optional<std::string>& delta, const std::optional<std::string>& tool,
                          std::optional<bool> success, const std::optional<std::string>& output) const {
  if (app_ == nullptr) return;
  stream_event(*app_, request_id_, kind, op, std::move(part_id), delta, tool, success, output, std::nullopt);
}

void LiveStepStream::push(CliContinueStep step) {
  if (step.id && is_text_kind(step.kind)) {
    // Agents that resend their whole text so far are cut to what is new, counted in characters so
    // that a multi-byte character is never split.
    const std::size_t n = char_count(step.content);
    auto& known = note_id(*step.id, end_index());
    const std::size_t seen = known.taken;
    if (n <= seen) {
      if (seen > 0) return;
    } else {
      known.taken = n;
      if (seen > 0) {
        const bool thinking = step.kind == "thinking" || step.kind == "reasoning";
        step = CliContinueStep{thinking ? "thinking_delta" : "text_delta",
                               step.content.substr(first_chars(step.content, seen).size()),
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::move(step.id)};
      }
    }
  }
  if (step.kind == "text_delta") {
    delta_into("assistant", std::move(step));
  } else if (step.kind == "thinking_delta") {
    delta_into("thinking", std::move(step));
  } else if (step.kind == "tool_result") {
    tool_result(step);
  } else {
    generic(std::move(step));
  }
}

void LiveStepStream::delta_into(std::string_view part_kind, CliContinueStep step) {
  if (open_ && open_->kind != part_kind) close_open_part(true);
  if (!open_) {
    std::optional<std::size_t> target;
    if (step.id) {
      const auto it = ids_.find(*step.id);
      if (it != ids_.end() && it->second.part && *it->second.part >= base_ && at(*it->second.part).kind == part_kind) {
        target = it->second.part;
      }
    }
    if (!target && !steps_.empty() && steps_.back().kind == part_kind) target = end_index() - 1;
    if (!target) {
      const std::size_t i = end_index();
      steps_.push_back(CliContinueStep{std::string(part_kind), {}, std::nullopt, std::nullopt, std::nullopt, step.id});
      if (step.id) note_id(*step.id, i).part = i;
      emit(part_kind, "start", part_name(i), step.content, std::nullopt, std::nullopt, std::nullopt);
      at(i).content = std::move(step.content);
      kept_ += cost(at(i));
      open_ = OpenPart{i, std::string(part_kind)};
      pending_.clear();
      last_flush_ = now_();
      keep_within_bound();
      return;
    }
    open_ = OpenPart{*target, std::string(part_kind)};
  }
  at(open_->index).content += step.content;
  kept_ += step.content.size();
  pending_ += step.content;
  keep_within_bound();
}

void LiveStepStream::generic(CliContinueStep step) {
  const std::size_t i = end_index();
  if (step.id && is_text_kind(step.kind)) note_id(*step.id, i).part = i;
  const bool is_tool = step.kind == "tool";
  std::string part_id = is_tool && step.id ? *step.id : part_name(i);
  if (is_tool && seen_ && step.id && seen_->told(part_id)) {
    // The poll has told of the part already: the output's line gives its end, and only once.
    if (seen_->end(part_id)) emit("tool", "end", part_id, step.content, std::nullopt, step.success, step.output);
  } else {
    // A part's line may come again as it changes (running, then done): each is told, and a
    // finished one ends; the poll, which may see the part later, then does not end it again.
    if (is_tool && seen_ && step.id) seen_->started(part_id);
    emit(step.kind, "start", part_id, step.content, step.tool, std::nullopt, std::nullopt);
    if (is_tool && step.success) {
      if (seen_ && step.id) (void)seen_->end(part_id);
      emit("tool", "end", part_id, step.content, std::nullopt, step.success, step.output);
    }
  }
  kept_ += cost(step);
  steps_.push_back(std::move(step));
  line_flag_ = true;
  keep_within_bound();
}

void LiveStepStream::tool_result(const CliContinueStep& result) {
  std::optional<std::size_t> target;
  const auto last_tool = [&](bool match_id) -> std::optional<std::size_t> {
    for (std::size_t i = end_index(); i-- > base_;) {
      if (at(i).kind == "tool" && (!match_id || at(i).id == result.id)) return i;
    }
    return std::nullopt;
  };
  if (result.id) target = last_tool(true);
  if (!target) target = last_tool(false);
  if (!target) return;
  auto& tool = at(*target);
  if (result.output && !text::trim(*result.output).empty()) {
    kept_ -= text_bytes(tool.output);
    tool.output = result.output;
    kept_ += text_bytes(tool.output);
  }
  if (result.success) tool.success = result.success;
  // A part the poll tells of too ends once, whoever tells of its end first; the output's own
  // results each end their call, so the events always say what the list holds.
  bool send = true;
  if (seen_ && tool.id) send = seen_->end(*tool.id) || !seen_->told(*tool.id);
  if (send)
    emit("tool", "end", tool.id ? *tool.id : part_name(*target), std::nullopt, std::nullopt, result.success,
         tool.output);
  line_flag_ = true;
  keep_within_bound();
}

void LiveStepStream::close_open_part(bool even_empty) {
  if (!open_) return;
  if (even_empty || !pending_.empty()) {
    emit(open_->kind, "append", part_name(open_->index), pending_, std::nullopt, std::nullopt, std::nullopt);
  }
  pending_.clear();
  open_.reset();
}

void LiveStepStream::end_of_line() {
  const auto now = now_();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_flush_);
  if (line_flag_ || waited >= std::chrono::milliseconds(12)) {
    close_open_part(false);
    last_flush_ = now;
  }
  line_flag_ = false;
}

void LiveStepStream::finish() { close_open_part(false); }

}  // namespace velkor::cli_sessions
