// The request/response exchange every network client uses: send, poll for the answer, and
// send again after ever longer silences.
#include "lib/libstand/net.h"

namespace ldr {

namespace {

// Alternates between sending and listening through the caller's two routines: a request goes out
// whenever the time left is used up, and each send lengthens the next wait.
constexpr time_t FIRST_TIMEOUT = 2;
constexpr time_t TIMEOUT_STEP = 2;
constexpr time_t LAST_TIMEOUT = 120;

} // namespace

ssize_t sendrecv(socket_desc *socket, send_routine send, void *send_buffer, std::size_t send_length,
                 receive_routine receive, void *receive_buffer, std::size_t receive_length) {
    time_t timeout = FIRST_TIMEOUT;
    time_t left = 0;
    time_t last_send = 0;
    time_t t = time(nullptr);
    for (;;) {
        if (left <= 0) {
            // The waits run 2, 4, 6 and so on to 118 seconds; the timeout then stands at 120 and
            // the exchange ends without another send.
            if (timeout >= LAST_TIMEOUT) {
                errnum = ERR_TIMEDOUT;
                return -1;
            }
            ssize_t sent = send(socket, send_buffer, send_length);
            if (sent != -1 && sent != static_cast<ssize_t>(send_length))
                panic("sendrecv: short write! (%zd < %zd)", sent,
                      static_cast<ssize_t>(send_length));
            left = timeout;
            timeout += TIMEOUT_STEP;
            if (timeout > LAST_TIMEOUT)
                timeout = LAST_TIMEOUT;
            // The timeout has already grown, so repeated send failures also reach the limit.
            if (sent == -1) {
                while (time(nullptr) - t < timeout) {
                }
                left = 0;
                continue;
            }
            last_send = t;
        }
        errnum = 0;
        ssize_t got = receive(socket, receive_buffer, receive_length, left);
        // A receive routine returning -1 must leave errnum 0 to keep listening; any other errnum
        // ends the exchange.
        if (got != -1 || errnum != 0)
            return got;
        t = time(nullptr);
        left -= t - last_send;
        last_send = t;
    }
}

} // namespace ldr
