#pragma once
// The command table. Each command group declares its commands here, once each, with the
// keys of their parameters in declaration order:
//
//   table.add<&get_setting>("get_setting", Lane::Sync, keys("dbState", "key"));
//
// The parameter types of the handler decide how each key is decoded: `State<T>` is injected
// from the shared states, `AppHandle` is the application, `Channel` is read from the arguments
// by id, and every other type is a value kind decoded from the JSON arguments object.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "bridge/decode.h"
#include "bridge/json_text.h"
#include "bridge/result.h"

namespace velkor::bridge {

// A key that the call's text named twice in one object; the JSON value kept only the last.
struct RepeatedKey {
  // The argument whose value holds it, or whose own name it is; empty when the arguments object
  // itself was given twice.
  std::string argument;
  std::string key;
  // 0: the argument's own name (or the arguments object's); 1: a key of the argument's own
  // object; more: deeper inside it.
  std::size_t depth = 0;
};

// One call's arguments: a JSON object, or a raw byte payload that no command of this table takes.
struct CallArgs {
  Json json = Json::object();
  std::optional<Bytes> raw;
  // Set by the page hub, which reads the call's text: the first repeated key under each
  // argument. A StrictKeys record refuses its argument for one; every other kind reads the value
  // as it stands (docs/DESIGN.md, "Repeated keys").
  std::vector<RepeatedKey> repeated;
  // The calling page: channels it creates answer to it alone. None: every window.
  std::shared_ptr<EventSink> page;
  // The calling window's label, when the call came from a page.
  std::string window;
};

struct CallContext {
  std::string_view command;
  const CallArgs& args;
  StateRegistry& states;
  AppHandle app;
};

// What the interface sees of where a command runs: synchronous commands answer in the order
// they were called (per queue key, see Runs), asynchronous ones in whatever order they finish.
enum class Lane { Sync, Async };

// Which queue takes a call (docs/DESIGN.md, Threading). By default a Sync command runs on the
// settings lane and an Async one on the blocking pool.
enum class Queue { Settings, Terminal, Slow, Pool };

struct Runs {
  Queue queue;
  // The argument whose value keys the queue: calls with the same value run one after another in
  // the order they arrived, calls with other values side by side.
  std::string_view key{};
  // The answer is the call's only effect: a call still queued when its page has gone is dropped.
  bool answer_only = false;
};
// Work that only hands something to one terminal.
constexpr Runs on_terminal(std::string_view key) { return {Queue::Terminal, key}; }
// Work that may wait on the network, a child process or a file, and changes something.
constexpr Runs on_slow(std::string_view key) { return {Queue::Slow, key}; }
// As on_slow, for work that only reads.
constexpr Runs read_on_slow(std::string_view key) { return {Queue::Slow, key, true}; }

// What a command answers: a JSON value, or the JSON text its handler wrote itself, which goes
// to the page as it is (JsonText).
using Answer = std::variant<Json, JsonText>;

// The answer as a value: written text is parsed back, for the callers in the process.
Result<Json> answer_value(Answer&& answer);
// The answer's JSON text, exactly as a page receives it.
std::string answer_text(Answer&& answer);

// Where a call's answer goes. A receiver of answers as they are (the page hub) takes
// Result<Answer>; one that takes Result<Json> (callers in the process, tests) gets written text
// parsed back, so it never has to know which kind a command answers.
class Reply {
 public:
  Reply() = default;
  template <class F>
  requires std::is_invocable_v<F&, Result<Answer>> Reply(F f) : f_(std::move(f)) {}
  template <class F>
  requires(!std::is_invocable_v<F&, Result<Answer>> && std::is_invocable_v<F&, Result<Json>>) Reply(F f)
      : f_([f = std::move(f)](Result<Answer> r) mutable {
          if (!r) f(Result<Json>(std::unexpect, std::move(r.error())));
          else f(answer_value(std::move(*r)));
        }) {}

  void operator()(Result<Answer> r) const { f_(std::move(r)); }
  explicit operator bool() const { return static_cast<bool>(f_); }

 private:
  std::function<void(Result<Answer>)> f_;
};

// An answer given later by whatever finishes the work (a transfer loop, a timer), so a handler
// that only waits holds no thread meanwhile. The handler returns at once; `start` runs on the
// handler's thread and must see that `answer` is called exactly once, from any thread.
template <class T>
class Later {
 public:
  using Answer = std::function<void(Result<T>)>;
  explicit Later(std::function<void(Answer)> start) : start_(std::move(start)) {}
  void begin(Answer answer) && { start_(std::move(answer)); }

 private:
  std::function<void(Answer)> start_;
};

using Invoker = std::function<void(const CallContext&, Reply)>;

struct CommandEntry {
  std::string name;
  Lane lane;
  Runs runs;
  Invoker invoke;
};

// A shared state handed to a handler by type.
template <class T>
class State {
 public:
  explicit State(std::shared_ptr<T> p) : p_(std::move(p)) {}
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T& get() const { return *p_; }

 private:
  std::shared_ptr<T> p_;
};

// One entry of a key list: a parameter's key, or the place of a record read from the call's own
// keys (a FlatRecord: Key::flat_record("login")), whose label is never read from the arguments.
struct Key {
  std::string_view name;
  bool flat = false;
  // A flat record's members from its first optional one on are checked once this key has been
  // read, where such keys stood in the table: a fault in them waits until then, and a fault in a
  // key between goes first (Key::flat_record("login").checked_after("path")).
  std::string_view after{};
  constexpr Key(const char* n) : name(n) {}
  constexpr Key(std::string_view n) : name(n) {}
  static constexpr Key flat_record(std::string_view label) {
    Key k(label);
    k.flat = true;
    return k;
  }
  constexpr Key checked_after(std::string_view key) const {
    Key k = *this;
    k.after = key;
    return k;
  }
};

template <class... K>
constexpr std::array<Key, sizeof...(K)> keys(K... k) {
  return {Key(k)...};
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view key, std::string_view command);
std::string bytes_payload(std::string_view key, std::string_view command);
std::string state_missing(std::string_view key, std::string_view command);
// A channel's id: a number, or the text "__CHANNEL__:<number>" the page-side bridge sends.
Result<std::uint64_t> channel_id(const Json& v);
std::shared_ptr<EventSink> channel_sink(const AppHandle& app);
// The first repeated key that concerns argument `key`: inside its value, its own name, or the
// whole arguments object given twice.
const RepeatedKey* repeated_under(const CallArgs& args, std::string_view key);

namespace detail {

template <class T>
struct is_state : std::false_type {};
template <class T>
struct is_state<State<T>> : std::true_type {
  using type = T;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::string>> : std::true_type {
  using value_type = T;
};
template <class T>
struct strict_record : std::bool_constant<StrictKeys<T>> {
  using type = T;
};
template <class T>
struct strict_record<std::optional<T>> : strict_record<T> {};
template <class T>
struct is_later : std::false_type {};
template <class T>
struct is_later<Later<T>> : std::true_type {
  using value_type = T;
};

template <class P>
bool decode_param(std::string_view key, const CallContext& ctx, std::optional<P>& out, std::string& err);

// A flat record's members, each as a parameter of its own under its key, in declaration order.
// With `key.after` set, a fault from the first optional member on goes to `held` instead, and
// those members are still read (a later fault is not the first one the table would meet).
template <FlatRecord P>
bool decode_flat(const Key& key, const CallContext& ctx, std::optional<P>& out, std::string& err,
                 std::optional<std::string>& held) {
  P value{};
  bool ok = true;
  bool later = false;
  P::fields(
      [&](FieldName f, auto& member) {
        using M = std::decay_t<decltype(member)>;
        if (!ok) return;
        if (is_optional<M>::value && !key.after.empty()) later = true;
        if (later && held) return;
        std::optional<M> one;
        std::string e;
        if (!decode_param<M>(f.key, ctx, one, e)) {
          if (later) held = std::move(e);
          else {
            err = std::move(e);
            ok = false;
          }
          return;
        }
        member = std::move(*one);
      },
      value);
  if (ok) out.emplace(std::move(value));
  return ok;
}

template <class P>
bool decode_param(std::string_view key, const CallContext& ctx, std::optional<P>& out, std::string& err) {
  if constexpr (is_state<P>::value) {
    auto p = ctx.states.template try_get<typename is_state<P>::type>();
    if (!p) {
      err = state_missing(key, ctx.command);
      return false;
    }
    out.emplace(std::move(p));
    return true;
  } else if constexpr (std::is_same_v<P, AppHandle>) {
    out.emplace(ctx.app);
    return true;
  } else {
    if (ctx.args.raw) {
      err = invalid_args(key, ctx.command, bytes_payload(key, ctx.command));
      return false;
    }
    if constexpr (strict_record<P>::value) {
      if (const RepeatedKey* r = repeated_under(ctx.args, key)) {
        std::string name = r->depth == 1 ? record_key<typename strict_record<P>::type>(r->key) : r->key;
        err = invalid_args(key, ctx.command, duplicate_field(name));
        return false;
      }
    }
    const Json& obj = ctx.args.json;
    const Json* member = nullptr;
    if (obj.is_object()) {
      auto it = obj.find(key);
      if (it != obj.end()) member = &*it;
    }
    if constexpr (is_optional<P>::value) {
      // Arguments that are no object name nothing: taken as "every key absent", a call with a
      // stray array or number would run with every default (a listener on every address).
      if (!obj.is_object()) {
        err = invalid_args(key, ctx.command, invalid_type(obj, "a map"));
        return false;
      }
      if (!member || member->is_null()) {
        out.emplace(std::nullopt);
        return true;
      }
    } else if (!member) {
      err = invalid_args(key, ctx.command, missing_key(key, ctx.command));
      return false;
    }
    if constexpr (std::is_same_v<P, Channel>) {
      auto id = channel_id(*member);
      if (!id) {
        err = invalid_args(key, ctx.command, id.error());
        return false;
      }
      out.emplace(*id, ctx.args.page ? ctx.args.page : channel_sink(ctx.app));
    } else {
      auto r = Kind<P>::from(*member);
      if (!r) {
        err = invalid_args(key, ctx.command, r.error());
        return false;
      }
      out.emplace(std::move(*r));
    }
    return true;
  }
}

// Answers are JSON: no value is null, an absent optional is null, a pair is a two-element array;
// text a handler wrote is passed on as it is.
template <class T>
Answer to_answer(T&& v) {
  using D = std::decay_t<T>;
  if constexpr (is_optional<D>::value) {
    if (!v) return Json(nullptr);
    return to_answer(std::move(*v));
  } else if constexpr (std::is_same_v<D, JsonText>) {
    return Answer(std::in_place_type<JsonText>, std::forward<T>(v));
  } else {
    return Json(std::forward<T>(v));
  }
}

template <class T>
Result<Answer> answer_of(Result<T>&& r) {
  if (!r) return fail(std::move(r.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return to_answer(std::move(*r));
  }
}

// One parameter in its turn; a flat record's held fault is given once its key has been read.
template <class P>
bool decode_step(const Key& key, const CallContext& ctx, std::optional<P>& out, std::string& err,
                 std::optional<std::string>& held, std::string_view& held_until) {
  if constexpr (FlatRecord<P>) {
    std::optional<std::string> mine;
    if (!decode_flat<P>(key, ctx, out, err, mine)) return false;
    if (mine && !held) {
      held = std::move(mine);
      held_until = key.after;
    }
    return true;
  } else {
    if (!decode_param<P>(key.name, ctx, out, err)) return false;
    if (held && key.name == held_until) {
      err = std::move(*held);
      return false;
    }
    return true;
  }
}

template <auto F, class R, class... P, std::size_t... I>
void invoke_with(const CallContext& ctx, const std::array<Key, sizeof...(P)>& ks, Reply& reply,
                 std::index_sequence<I...>) {
  std::tuple<std::optional<std::decay_t<P>>...> values;
  std::string err;
  std::optional<std::string> held;
  std::string_view held_until;
  // Declared order, stopping at the first parameter that fails.
  bool ok = (decode_step<std::decay_t<P>>(ks[I], ctx, std::get<I>(values), err, held, held_until) && ...);
  if (ok && held) {
    ok = false;
    err = std::move(*held);
  }
  if (!ok) {
    reply(fail(std::move(err)));
    return;
  }
  R r = F(std::move(*std::get<I>(values))...);
  if constexpr (is_later<R>::value) {
    using T = typename is_later<R>::value_type;
    std::move(r).begin([reply = std::move(reply)](Result<T> done) { reply(answer_of(std::move(done))); });
  } else {
    reply(answer_of(std::move(r)));
  }
}

template <class Sig>
struct signature;
template <class R, class... P>
struct signature<R (*)(P...)> {
  static constexpr std::size_t arity = sizeof...(P);
  template <auto F>
  static void call(const CallContext& ctx, const std::array<Key, arity>& ks, Reply& reply) {
    static_assert(is_expected<R>::value || is_later<R>::value, "a command answers Result<T> or Later<T>");
    invoke_with<F, R, P...>(ctx, ks, reply, std::index_sequence_for<P...>{});
  }
  // Which parameters are flat records: their keys must say so.
  static constexpr std::array<bool, arity> flat{FlatRecord<std::decay_t<P>>...};
};

}  // namespace detail

class CommandTable {
 public:
  template <auto F, std::size_t N>
  void add(std::string name, Lane lane, const std::array<Key, N>& ks) {
    add<F, N>(std::move(name), lane, ks, default_runs(lane));
  }
  // With the queue named: `runs.key` must be one of `ks`.
  template <auto F, std::size_t N>
  void add(std::string name, Lane lane, const std::array<Key, N>& ks, Runs runs) {
    using S = detail::signature<decltype(F)>;
    static_assert(N == S::arity, "one key per handler parameter");
    if constexpr (N > 0) check_flat_keys(name, ks, S::flat);
    if (runs.queue == Queue::Terminal || runs.queue == Queue::Slow) check_queue_key(name, runs.key, ks);
    insert(CommandEntry{std::move(name), lane, runs,
                        [ks](const CallContext& ctx, Reply reply) { S::template call<F>(ctx, ks, reply); }});
  }
  // For handlers with no parameters.
  template <auto F>
  void add(std::string name, Lane lane) {
    add<F, 0>(std::move(name), lane, std::array<Key, 0>{});
  }
  static constexpr Runs default_runs(Lane lane) { return {lane == Lane::Sync ? Queue::Settings : Queue::Pool}; }

  // Exact, byte-for-byte match.
  const CommandEntry* find(std::string_view name) const;
  // Name and lane of every command, sorted by name.
  std::vector<std::pair<std::string, Lane>> list() const;
  std::size_t size() const { return entries_.size(); }

 private:
  void insert(CommandEntry e);
  template <std::size_t N>
  static void check_queue_key(const std::string& name, std::string_view key, const std::array<Key, N>& ks) {
    for (const Key& k : ks) {
      if (!k.flat && k.name == key) return;
    }
    queue_key_missing(name, key);
  }
  // A flat record's entry is Key::flat_record, and no other's; its `after` is a later key.
  template <std::size_t N>
  static void check_flat_keys(const std::string& name, const std::array<Key, N>& ks, const std::array<bool, N>& flat) {
    for (std::size_t i = 0; i < N; ++i) {
      if (ks[i].flat != flat[i]) flat_key_wrong(name, ks[i].name);
      if (ks[i].after.empty()) continue;
      bool later = false;
      for (std::size_t j = i + 1; j < N; ++j) later = later || (!ks[j].flat && ks[j].name == ks[i].after);
      if (!later) flat_key_wrong(name, ks[i].after);
    }
  }
  [[noreturn]] static void queue_key_missing(const std::string& name, std::string_view key);
  [[noreturn]] static void flat_key_wrong(const std::string& name, std::string_view key);
  std::unordered_map<std::string, CommandEntry> entries_;
};

}  // namespace velkor::bridge
