// Asio brings winsock2.h, which must come before windows.h.
#include "net/listen_options.h"

#include <windows.h>

namespace tavenly {

// Windows rebinds a listening port at once without help; what it needs is the opposite: without
// SO_EXCLUSIVEADDRUSE, another program that sets SO_REUSEADDR can bind the same port and take
// connections meant for this one.
void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor) {
  if (!acceptor.is_open()) return;
  BOOL exclusive = TRUE;
  // A failure leaves the default sharing rules, which still refuse a plain second bind.
  (void)::setsockopt(static_cast<SOCKET>(acceptor.native_handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
}

void keepFromChildren(boost::asio::ip::tcp::acceptor& acceptor) {
  if (acceptor.is_open()) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(acceptor.native_handle())), HANDLE_FLAG_INHERIT,
                           0);
  }
}

void keepFromChildren(boost::asio::ip::tcp::socket& socket) {
  if (socket.is_open()) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())), HANDLE_FLAG_INHERIT,
                           0);
  }
}

}  // namespace tavenly
