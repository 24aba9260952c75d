/*
 * Carries calls, events and channel messages between the page's script and native code. A page
 * message enters at on_message, which checks the page, sorts by the message's kind and answers
 * through a Responder from make_responder; that answer returns to the main thread and ends in
 * finish_reply. The other way, emit, send_channel and the held event sink turn JSON into text,
 * pass it to the main thread and call the page's script through deliver. Both directions share
 * Bridge::State, which queued tasks keep alive after the Bridge is gone.
 */
#include "desktop/bridge.h"

#include <webkit2/webkit2.h>

#include <set>
#include <utility>
#include <vector>

#include "base/log.h"
#include "desktop/main_thread.h"

namespace qrv::desktop {
namespace {

// %MEDIA_BASE% is replaced by the media server's base URL (digits and hex only).
constexpr std::string_view kBridgeScript = R"js((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.qrv;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var MEDIA_BASE = '%MEDIA_BASE%';
  var listeners = new Map();
  var channels = new Map();
  var nextChannel = 1;
  function bareText(error) {
    if (error && typeof error === 'object' && 'message' in error) return String(error.message);
    return String(error);
  }
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(bareText(e));
    }
    return post(text).then(function (reply) { return JSON.parse(reply); },
                           function (error) { throw bareText(error); });
  }
  function listen(event, callback) {
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
      // Events the shell holds for the page (the development hooks') are sent once it listens.
      post(JSON.stringify({ kind: 'listen', event: String(event) })).catch(function () {});
    }
    var entry = function (payload) { callback({ event: event, payload: payload }); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function Channel(onmessage) {
    this.id = nextChannel++;
    this.onmessage = onmessage || null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __channel__: this.id }; };
  Channel.prototype.close = function () { channels.delete(this.id); };
  function convertFileSrc(path) {
    var encoded = String(path).split('/').map(encodeURIComponent).join('/');
    if (encoded.charAt(0) !== '/') encoded = '/' + encoded;
    return MEDIA_BASE + encoded;
  }
  function deliver(kind, name, payloadText) {
    var payload = JSON.parse(payloadText);
    if (kind === 'event') {
      var set = listeners.get(name);
      if (!set) return;
      Array.from(set).forEach(function (fn) {
        try { fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    } else if (kind === 'channel') {
      var channel = channels.get(Number(name));
      if (channel && channel.onmessage) channel.onmessage(payload);
    }
  }
  // Window drag regions: a press on an element carrying data-drag-region (or inside one marked
  // data-drag-region="deep") moves the window, a double click toggles maximisation. Controls inside a
  // region keep their clicks and typing.
  var CONTROLS = 'input, textarea, select, button, a[href], label, [contenteditable], [role="button"], [data-no-drag]';
  function dragRegionHit(target) {
    if (!target || typeof target.closest !== 'function') return false;
    if (target.closest(CONTROLS)) return false;
    return target.hasAttribute('data-drag-region') || !!target.closest('[data-drag-region="deep"]');
  }
  function windowOp(op) {
    post(JSON.stringify({ kind: 'window', op: op })).catch(function () {});
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1 || !dragRegionHit(e.target)) return;
    e.preventDefault();
    windowOp('drag');
  }, true);
  document.addEventListener('dblclick', function (e) {
    if (e.button !== 0 || !dragRegionHit(e.target)) return;
    e.preventDefault();
    windowOp('toggle-maximize');
  }, true);
  document.addEventListener('securitypolicyviolation', function (e) {
    post(JSON.stringify({ kind: 'csp', directive: e.violatedDirective, blocked: e.blockedURI })).catch(function () {});
  });
  Object.defineProperty(window, '__QRV__', {
    value: Object.freeze({ invoke: invoke, listen: listen, Channel: Channel, convertFileSrc: convertFileSrc })
  });
  Object.defineProperty(window, '__QRV_DELIVER__', { value: deliver });
})();
)js";

// The names kind, name and payload are the keys of the argument dictionary built in deliver, so
// both places must change together.
constexpr const char* kDeliverBody = "window.__QRV_DELIVER__(kind, name, payload); return null;";

}  // namespace

// Shared by the Bridge, queued main-thread tasks and held event sinks. The signal handlers get
// only a raw pointer to it, which is why the destructor disconnects them before the Bridge lets go
// of its reference.
struct Bridge::State {
    std::string page_prefix;
    CallHandler on_call;
    // No reference is taken, so the manager must still exist when the Bridge is destroyed and
    // disconnects from it.
    WebKitUserContentManager* manager = nullptr;
    gulong handler_id = 0;
    // Main thread only, like everything below.
    WebKitWebView* view = nullptr;
    // Belongs to `view`: the two are replaced together in attach. Zero means that nothing is
    // connected.
    gulong load_handler_id = 0;
    std::set<std::string, std::less<>> listened;  // event names the current page listens to
    // Only page_listens takes entries out, so held events survive a page load and a change of
    // view.
    std::vector<std::pair<std::string, std::string>> held;  // (event, payload) waiting for a listener
};

namespace {

// Main thread: hands one event or channel message to the page's script, the payload as an argument.
void deliver(const Bridge::State& state, const std::string& kind, const std::string& name, const std::string& payload) {
    WebKitWebView* view = state.view;
    // Without a view the message is dropped; this is also what stops tasks that run after the
    // Bridge is destroyed.
    if (!view) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "kind", g_variant_new_string(kind.c_str()));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, kDeliverBody, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            // The script returns null, so the value has no use here, but it has to be collected
            // and released all the same.
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);  // no page (yet) to take it: dropped
        },
        nullptr);
}

// Worker threads carry only text: the JSON is made here and everything WebKit happens on the main thread.
void deliver_on_main(const std::shared_ptr<Bridge::State>& state, std::string kind, std::string name,
                     std::string payload) {
    // The task holds the State by shared pointer and owns its strings, so neither the Bridge nor
    // the caller's arguments need to live until it runs.
    run_on_main([state, kind = std::move(kind), name = std::move(name), payload = std::move(payload)] {
        deliver(*state, kind, name, payload);
    });
}

// One call of the page waiting for its reply: the reply object and the script context of the message,
// referenced on the main thread when the call arrives and released there by finish_reply. Worker
// threads hold only this plain pointer record (inside the Responder) and hand back text.
struct PendingCall {
    // Copying this record takes no references. The one pair taken in make_responder is released by
    // finish_reply, which must therefore run once per call and no more.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Main thread: `text` is the reply's JSON, or the error's message.
void finish_reply(const PendingCall& call, bool ok, const std::string& text) {
    if (ok) {
        // The page receives the JSON as a string, and invoke parses it: a null result travels as
        // the text "null" and becomes null again there.
        JSCValue* value = jsc_value_new_string(call.context, text.c_str());
        webkit_script_message_reply_return_value(call.reply, value);
        g_object_unref(value);
    } else {
        // The message goes over as it is, not as JSON; invoke rejects its promise with this bare
        // text.
        webkit_script_message_reply_return_error_message(call.reply, text.c_str());
    }
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
}

// Main thread: the page listens to `event` now; what was held for it goes out, in emission order.
void page_listens(Bridge::State& state, const std::string& event) {
    // A repeated announcement has nothing to send: once the name is in `listened`, the held sink
    // delivers directly and adds no more entries for it.
    if (!state.listened.insert(event).second) return;
    std::vector<std::pair<std::string, std::string>> waiting;
    // Entries are moved out only after the name has matched, since the others stay in the list.
    // With a1, b1, a2 held and the page now listening to a, `waiting` becomes a1, a2 and b1 stays
    // held.
    std::erase_if(state.held, [&](auto& held) {
        if (held.first != event) return false;
        waiting.push_back(std::move(held));
        return true;
    });
    for (const auto& [name, payload] : waiting) deliver(state, "event", name, payload);
}

// Main thread. The responder may be answered (or dropped, which answers too) on any thread.
shell::Responder make_responder(const std::string& command, WebKitScriptMessageReply* reply, JSCContext* context) {
    // The message handler is only lent the reply and the context, and the answer may come long
    // after it has returned, so both get a reference of their own here.
    auto call = std::make_shared<const PendingCall>(PendingCall{webkit_script_message_reply_ref(reply),
                                                                static_cast<JSCContext*>(g_object_ref(context))});
    return shell::Responder(command, [call](Result<Json> result) {
        const bool ok = static_cast<bool>(result);
        // The JSON becomes text on the answering thread, so the task for the main thread carries
        // only that text, the flag and the call record.
        std::string text = ok ? to_compact_json(*result) : result.error().message;
        run_on_main([call, ok, text = std::move(text)] { finish_reply(*call, ok, text); });
    });
}

// The address is read anew for each message, so a view that has moved to another page loses access
// at once. Before attach there is no view and messages are refused.
bool page_is_ours(const Bridge::State& state) {
    if (!state.view) return false;
    const char* uri = webkit_web_view_get_uri(state.view);
    return uri && std::string_view(uri).starts_with(state.page_prefix);
}

// Drag regions of the page: the window manager moves the window from the pointer's place.
void window_op(const Bridge::State& state, const std::string& op) {
    // Needs an attached view, which page_is_ours has already made sure of. A widget outside a
    // window is returned as its own toplevel, hence the type test.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(state.view));
    if (!GTK_IS_WINDOW(top)) return;
    GtkWindow* window = GTK_WINDOW(top);
    if (op == "drag") {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        log::info("window: move drag from " + std::to_string(x) + "," + std::to_string(y));
        // Button 1 is the primary button, the same one the script's mousedown handler lets through
        // as button 0. The position is in root window coordinates, as the move expects.
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    } else if (op == "toggle-maximize") {
        // Asked of the window each time and not remembered here, because the window manager can
        // change it as well.
        const bool maximized = gtk_window_is_maximized(window);
        log::info(maximized ? "window: unmaximize" : "window: maximize");
        if (maximized) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    }
}

// Entry point for the page's messages, on the main thread. Each path returns TRUE, which marks the
// message as handled, so each must also answer the reply itself or pass it to a responder that
// does; otherwise the page's promise stays open.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
    auto* state = static_cast<Bridge::State*>(data);
    // Borrowed from the value, not owned; make_responder adds a reference for calls that are
    // answered later.
    JSCContext* context = jsc_value_get_context(value);
    try {
        if (!page_is_ours(*state) || !jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "refused");
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        // A repeated key does not make a message malformed here. A text that fails to parse leaves
        // `kind` null and is refused together with messages that have no kind.
        auto message = parse_json(raw ? raw : "", JsonReadOptions{.reject_duplicate_keys = false});
        g_free(raw);
        const Json* kind = message ? json_at(*message, {"kind"}) : nullptr;
        if (!kind || !kind->is_string()) {
            webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
            return TRUE;
        }
        if (*kind == "csp") {
            const Json* directive = json_at(*message, {"directive"});
            const Json* blocked = json_at(*message, {"blocked"});
            log::warn("content security policy violation: " + (directive ? to_compact_json(*directive) : "") +
                      " blocked " + (blocked ? to_compact_json(*blocked) : ""));
            // The script ignores this value, but the answer settles the promise behind its post.
            make_responder("csp", reply, context).reply(Json(nullptr));
            return TRUE;
        }
        if (*kind == "listen") {
            const Json* event = json_at(*message, {"event"});
            // What was held for the event is sent before the announcement is answered. An event
            // name that is not a string registers nothing and still gets the null reply.
            if (event && event->is_string()) page_listens(*state, event->get<std::string>());
            make_responder("listen", reply, context).reply(Json(nullptr));
            return TRUE;
        }
        if (*kind == "window") {
            const Json* op = json_at(*message, {"op"});
            // A missing or non-string op becomes an empty string, which matches neither operation
            // in window_op.
            window_op(*state, op && op->is_string() ? op->get<std::string>() : "");
            make_responder("window", reply, context).reply(Json(nullptr));
            return TRUE;
        }
        const Json* cmd = json_at(*message, {"cmd"});
        // The other kinds have returned by now, so an unknown kind is refused here along with an
        // invoke that lacks a command name.
        if (*kind != "invoke" || !cmd || !cmd->is_string()) {
            webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
            return TRUE;
        }
        const Json* args = json_at(*message, {"args"});
        const std::string name = cmd->get<std::string>();
        // Missing arguments become an empty object, so the handler sees an object also when the
        // page sent none. It may keep the responder and answer after this function has returned.
        state->on_call(name, args ? *args : Json::object(), make_responder(name, reply, context));
    } catch (const std::exception& e) {
        log::error(std::string("bridge: ") + e.what());
        webkit_script_message_reply_return_error_message(reply, e.what());
    }
    return TRUE;
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, std::string page_prefix, std::string media_base,
               CallHandler on_call)
    : state_(std::make_shared<State>()) {
    state_->page_prefix = std::move(page_prefix);
    state_->on_call = std::move(on_call);
    state_->manager = manager;
    // The name must agree in three places: here, after the "::" of the signal below, and in
    // messageHandlers.qrv in the script.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "qrv", nullptr);
    state_->handler_id = g_signal_connect(manager, "script-message-with-reply-received::qrv",
                                          G_CALLBACK(on_message), state_.get());

    std::string script(kBridgeScript);
    const std::string marker = "%MEDIA_BASE%";
    // The script must contain the marker, since replace throws when find comes back empty-handed.
    // The URL lands inside a single-quoted script string, so it must hold no quote, backslash or
    // line break.
    script.replace(script.find(marker), marker.size(), media_base);
    const std::string allow = state_->page_prefix + "*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
}

Bridge::~Bridge() {
    // Clears the view as well as its load handler, so deliveries already queued find no view and
    // do nothing.
    attach(nullptr);
    if (state_->handler_id) g_signal_handler_disconnect(state_->manager, state_->handler_id);
}

void Bridge::attach(WebKitWebView* view) {
    // Must come before `view` is overwritten, because the handler id is valid only on the old
    // view.
    if (state_->load_handler_id) g_signal_handler_disconnect(state_->view, state_->load_handler_id);
    state_->load_handler_id = 0;
    state_->view = view;
    // The new view's page has not announced anything yet. The held events are left alone and wait
    // for it.
    state_->listened.clear();
    if (!view) return;
    // A new document starts without listeners.
    state_->load_handler_id = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
            // From the commit on the old page's names no longer count, so the held sink keeps
            // events again until the new document announces its listeners.
            if (load_event == WEBKIT_LOAD_COMMITTED) static_cast<State*>(data)->listened.clear();
        }),
        state_.get());
}

void Bridge::emit(std::string_view event, const Json& payload) {
    deliver_on_main(state_, "event", std::string(event), to_compact_json(payload));
}

namespace {

// Development hook events: sent when the page listens to them, held in order until then.
class HeldEventSink final : public catalog::EventSink {
public:
    explicit HeldEventSink(std::shared_ptr<Bridge::State> state) : state_(std::move(state)) {}

    void emit(std::string_view event, const Json& payload) override {
        // The list of listened names may be read on the main thread only, so the decision to send
        // or hold is made inside the task. It cannot interleave with page_listens there, and no
        // event falls between the two.
        run_on_main([state = state_, event = std::string(event), payload = to_compact_json(payload)]() mutable {
            if (state->listened.contains(event)) {
                deliver(*state, "event", event, payload);
                return;
            }
            log::info("event " + event + " held until the page listens to it");
            state->held.emplace_back(std::move(event), std::move(payload));
        });
    }

private:
    std::shared_ptr<Bridge::State> state_;
};

}  // namespace

// Each call makes a new sink, but they all add to the one list in State, so order is kept across
// sinks too.
std::shared_ptr<catalog::EventSink> Bridge::held_events() const { return std::make_shared<HeldEventSink>(state_); }

void Bridge::send_channel(std::uint64_t channel, const Json& message) {
    // The id travels as decimal text, 7 as "7", and the script turns it back with Number to find
    // the channel. A channel the page has closed is no longer found, and its message is ignored.
    deliver_on_main(state_, "channel", std::to_string(channel), to_compact_json(message));
}

}  // namespace qrv::desktop
