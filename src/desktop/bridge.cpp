#include "desktop/bridge.h"

#include <webkit2/webkit2.h>

#include "base/log.h"
#include "shell/dispatcher.h"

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
    if (!set) { set = new Set(); listeners.set(event, set); }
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

constexpr const char* kDeliverBody = "window.__QRV_DELIVER__(kind, name, payload); return null;";

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Result<Json> result;
};

}  // namespace

struct Bridge::State {
    std::string page_prefix;
    CallHandler on_call;
    WebKitUserContentManager* manager = nullptr;
    WebKitWebView* view = nullptr;  // main thread only
    gulong handler_id = 0;
};

namespace {

void deliver_on_main(const std::shared_ptr<Bridge::State>& state, std::string kind, std::string name,
                     std::string payload) {
    struct Delivery {
        std::shared_ptr<Bridge::State> state;
        std::string kind, name, payload;
    };
    auto* d = new Delivery{state, std::move(kind), std::move(name), std::move(payload)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* delivery = static_cast<Delivery*>(p);
            WebKitWebView* view = delivery->state->view;
            if (!view) return G_SOURCE_REMOVE;
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&builder, "{sv}", "kind", g_variant_new_string(delivery->kind.c_str()));
            g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(delivery->name.c_str()));
            g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(delivery->payload.c_str()));
            webkit_web_view_call_async_javascript_function(
                view, kDeliverBody, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer) {
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, &error);
                    if (value) g_object_unref(value);
                    if (error) g_error_free(error);  // no page (yet) to take it: dropped
                },
                nullptr);
            return G_SOURCE_REMOVE;
        },
        d, [](gpointer p) { delete static_cast<Delivery*>(p); });
}

void finish_reply(PendingReply* pending) {
    if (pending->result) {
        const std::string text = to_compact_json(*pending->result);
        JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending->reply, pending->result.error().message.c_str());
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
}

shell::Responder make_responder(const std::string& command, WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    struct Handle {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    auto handle = std::make_shared<Handle>(Handle{reply, context});
    return shell::Responder(command, [handle](Result<Json> result) {
        auto* pending = new PendingReply{handle->reply, handle->context, std::move(result)};
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                finish_reply(static_cast<PendingReply*>(p));
                return G_SOURCE_REMOVE;
            },
            pending);
    });
}

bool page_is_ours(const Bridge::State& state) {
    if (!state.view) return false;
    const char* uri = webkit_web_view_get_uri(state.view);
    return uri && std::string_view(uri).starts_with(state.page_prefix);
}

// Drag regions of the page: the window manager moves the window from the pointer's place.
void window_op(const Bridge::State& state, const std::string& op) {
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
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    } else if (op == "toggle-maximize") {
        const bool maximized = gtk_window_is_maximized(window);
        log::info(maximized ? "window: unmaximize" : "window: maximize");
        if (maximized) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
    auto* state = static_cast<Bridge::State*>(data);
    JSCContext* context = jsc_value_get_context(value);
    try {
        if (!page_is_ours(*state) || !jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, "refused");
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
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
            make_responder("csp", reply, context).reply(Json(nullptr));
            return TRUE;
        }
        if (*kind == "window") {
            const Json* op = json_at(*message, {"op"});
            window_op(*state, op && op->is_string() ? op->get<std::string>() : "");
            make_responder("window", reply, context).reply(Json(nullptr));
            return TRUE;
        }
        const Json* cmd = json_at(*message, {"cmd"});
        if (*kind != "invoke" || !cmd || !cmd->is_string()) {
            webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
            return TRUE;
        }
        const Json* args = json_at(*message, {"args"});
        const std::string name = cmd->get<std::string>();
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
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "qrv", nullptr);
    state_->handler_id = g_signal_connect(manager, "script-message-with-reply-received::qrv",
                                          G_CALLBACK(on_message), state_.get());

    std::string script(kBridgeScript);
    const std::string marker = "%MEDIA_BASE%";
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
    state_->view = nullptr;
    if (state_->handler_id) g_signal_handler_disconnect(state_->manager, state_->handler_id);
}

void Bridge::attach(WebKitWebView* view) { state_->view = view; }

void Bridge::emit(std::string_view event, const Json& payload) {
    deliver_on_main(state_, "event", std::string(event), to_compact_json(payload));
}

void Bridge::send_channel(std::uint64_t channel, const Json& message) {
    deliver_on_main(state_, "channel", std::to_string(channel), to_compact_json(message));
}

}  // namespace qrv::desktop
