// Asio brings winsock2.h, which must come before windows.h.
#include "net/listen_options.h"

#include <windows.h>

namespace tavenly {

void allowQuickRebind(boost::asio::ip::tcp::acceptor&) {}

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
