#include "net/listen_options.h"

namespace tavenly {

void allowQuickRebind(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ignored;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ignored);
}

}  // namespace tavenly
