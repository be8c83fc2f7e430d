#include "net/listen_options.h"

namespace tavenly {

void allowQuickRebind(boost::asio::ip::tcp::acceptor&) {}

}  // namespace tavenly
