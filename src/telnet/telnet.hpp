// Telnet terminals: the protocol engine, the session writer and the connection record.
#pragma once

#include "platform/tcp_socket.hpp"
#include "telnet/config.hpp"
#include "telnet/engine.hpp"
#include "telnet/session.hpp"
#include "telnet/writer.hpp"
