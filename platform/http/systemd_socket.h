#pragma once

// The listening socket that systemd hands to a socket-activated service.

#include "platform/base/result.h"
#include "platform/http/listener.h"

namespace mailtally::http {

// The one socket systemd passed this process: LISTEN_PID names this process and LISTEN_FDS
// counts the descriptors from 3 on, of which exactly one is served. The variables are removed
// whatever the outcome, so that no process started from here takes the socket for its own;
// changing the environment is not thread-safe, so this is called before any thread starts.
// Errors read like "systemd socket: none handed over: LISTEN_FDS is not set".
Result<Listener> systemdListener();

}  // namespace mailtally::http
