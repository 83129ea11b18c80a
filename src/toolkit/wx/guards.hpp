// What the web view refuses of itself, whatever its page or a frame inside it asks, on WebKitGTK:
// drops, credential dialogs, file choosers, and connections of frames to the page's port. Each
// refusal is reported to the frame (Frame::refuse), which hands it to the program's handler.
//
// Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace trelmora::toolkit::wx {

class Frame;

// The view takes no drop of any kind: a drag over it is answered "no action" at once, so nothing
// dropped reaches the page, a frame or a load of the top frame; a drop that comes anyway is
// finished as failed. Each drag is reported once (Refusal::Drop, the types it offers).
void refuse_drops(WebKitWebView* view, Frame& frame);

// No credentials dialog and no file chooser: each request is cancelled, so nothing is sent or
// chosen, and reported (Refusal::Authentication with the asking origin, Refusal::FileChooser).
void refuse_dialogs(WebKitWebView* view, Frame& frame);

// Adds to the view's content the rule that lets no document but the top frame's (frames at any
// depth, and the workers they start) load anything from `port` on any host, by any scheme.
// WebKit compiles the rule in the background: `done` is called on the main thread with an empty
// text once the rule holds for every later load, or with the error. The rule holds for the web
// process that runs now and for every one that follows it.
void reserve_port(WebKitWebView* view, unsigned short port,
                  std::function<void(std::string error)> done);

}  // namespace trelmora::toolkit::wx
