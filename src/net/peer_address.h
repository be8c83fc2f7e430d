#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace tavenly {

// Returns "host:port" of an endpoint, IPv6 hosts in brackets ("[::1]:5000"); an IPv4 address
// carried in IPv6 form is shown as plain IPv4.
std::string formatPeerAddress(const boost::asio::ip::tcp::endpoint& peer);

// Returns whether `peer` is this machine: 127.0.0.0/8, ::1, or IPv4 loopback in IPv6 form.
bool isLoopbackPeer(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace tavenly
