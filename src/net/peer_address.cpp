/*
 * Formats and classifies peer endpoints after reducing IPv4-mapped IPv6 addresses to plain IPv4,
 * the form in which a dual-stack socket reports IPv4 clients.
 */
#include "net/peer_address.h"

#include <fmt/format.h>

namespace tavenly {
namespace {

boost::asio::ip::address plainAddress(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

std::string formatPeerAddress(const boost::asio::ip::tcp::endpoint& peer) {
  const auto address = plainAddress(peer.address());
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), peer.port());
  return fmt::format("{}:{}", address.to_string(), peer.port());
}

bool isLoopbackPeer(const boost::asio::ip::tcp::endpoint& peer) { return plainAddress(peer.address()).is_loopback(); }

}  // namespace tavenly
