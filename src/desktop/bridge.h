#pragma once
// The script bridge between the page and native code.
//
// Page side (injected into the top frame of the app's own pages, before any page script):
//   window.__QRV__.invoke(cmd, args) -> Promise: the reply value, or rejects with the bare error text
//   window.__QRV__.listen(event, cb) -> unlisten(); cb({event, payload})
//   new window.__QRV__.Channel(onmessage): pass as a command argument; native messages arrive in onmessage
//   window.__QRV__.convertFileSrc(path) -> loopback media URL of a local file
// Native side: calls arrive on the main thread through the script message handler "qrv" (with
// reply); replies, events and channel messages may be sent from any thread: they travel as JSON
// text to the main thread, where every WebKit and script object (the reply, its script context, the
// values) is made, used and released. Payloads always travel as arguments, never pasted into script
// source. The page tells the bridge which events it listens to (the first listener of each name).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "catalog/event_sink.h"
#include "shell/command_table.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace qrv::desktop {

class Bridge {
public:
    // Called on the main thread for each page call: name, arguments, one-shot responder.
    using CallHandler = std::function<void(std::string name, Json args, shell::Responder responder)>;

    // Registers the handler and injects the bridge script into `manager`. `page_prefix` is what
    // the calling page's address must begin with ("qrv://app/"); calls from any other page are
    // refused. `media_base` is the media server's base URL. Main thread.
    Bridge(WebKitUserContentManager* manager, std::string page_prefix, std::string media_base, CallHandler on_call);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // The view that receives events and whose address is checked. Main thread; null detaches.
    void attach(WebKitWebView* view);

    // Pushes an event to the page. Any thread; dropped when no page is attached.
    void emit(std::string_view event, const Json& payload);
    // A sink like emit, except that an event the page does not listen to yet is held (in order) and
    // sent when the page registers its first listener for that name. Any thread; the sink may outlive
    // the bridge (its events are then dropped).
    [[nodiscard]] std::shared_ptr<catalog::EventSink> held_events() const;
    // Sends one message on a page channel. Any thread.
    void send_channel(std::uint64_t channel, const Json& message);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace qrv::desktop
