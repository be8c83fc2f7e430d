/*
 * Carries one connection to the cloud print server from login to teardown.
 * connectAndServeForwarder logs in, dials, publishes the link through the hooks and sends a first
 * printer report. The calling thread then reads and answers messages in serve, while a second
 * thread repeats the report at intervals. Both threads write on the same link. Closing `stop` cuts
 * the link and asks a running print task to end; the end of serve closes `done`, which ends the
 * reporter.
 */
#include "forwarder/connect_and_serve.h"

#include <boost/json/array.hpp>
#include <stop_token>
#include <thread>
#include <utility>

#include "common/log_text.h"
#include "forwarder/proxy_env.h"
#include "forwarder/remote_login.h"
#include "forwarder/wire_json.h"
#include "settings/remote_urls.h"

namespace tavenly {
namespace {

void logEvent(const ForwarderServices& services, const std::string& message) {
  if (services.log) services.log(message);
}

// The periodic printer report of one connection; returns once `done` closes.
void reportLoop(const std::shared_ptr<WsLink>& link, const ForwarderServices& services,
                const std::shared_ptr<StopChannel>& done) {
  // The wait comes before the report because connectAndServeForwarder has just sent one; with the
  // default interval the next follows after 10 seconds. A failed report does not end the loop.
  while (!done->waitFor(services.timing.reportInterval)) {
    if (Status reported = reportPrinters(*link, services); !reported) {
      logEvent(services, "Report printers failed: " + reported.error());
    }
  }
}

// Prints one task and answers it; a task that cannot be decoded is logged and not answered.
void handlePrintTask(boost::json::object message, WsLink& link, const ForwarderServices& services,
                     const std::stop_token& stop) {
  // The ID is read first because the message is moved into printTask below, and the answer has to
  // carry it.
  auto taskID = decodeTaskID(message);
  if (!taskID) {
    logEvent(services, "Invalid print task: " + escapeForLog(taskID.error()));
    return;
  }
  auto answer = services.printTask(boost::json::value(std::move(message)), stop);
  if (!answer) {
    logEvent(services, "Invalid print task: " + escapeForLog(answer.error()));
    return;
  }
  if (Status written = link.writeText(encodeWireMessage(resultMessage(*taskID, *answer))); !written) {
    logEvent(services, "Report result failed: " + written.error());
  }
}

// Reads and answers messages until the connection fails or `stop` is seen between two reads.
Status serve(WsLink& link, const ForwarderServices& services, const std::shared_ptr<StopChannel>& stop) {
  // A print task follows the forwarder's stop, so a disconnect or an exit never waits on a
  // pause between copies or on a printer.
  std::stop_source printStop;
  // The callback refers to printStop, so the subscription is declared after it and therefore
  // destroyed before it.
  auto stopPrinting = StopChannel::onClose(stop, [&printStop] { printStop.request_stop(); });
  for (;;) {
    // This check covers a stop that arrived while a message was being handled; a read in progress
    // is ended by the caller's subscription, which closes the link.
    if (stop->closed()) return {};
    auto text = link.read();
    if (!text) return fail(text.error());
    auto message = parseWireMessage(*text);
    text = std::string();  // a task's document lives on in the parsed message only
    // Text that is no valid message ends the connection, whereas a print task that cannot be
    // decoded is only logged.
    if (!message) return fail(message.error());
    // Kept as a string of its own, since the message is moved away for a print task. A command
    // that matches no branch is ignored.
    const std::string cmd = messageCommand(*message);
    if (cmd == "auth_resp") {
      logEvent(services, "Remote forwarder auth ok");
    } else if (cmd == "print_task") {
      // Printing blocks this loop, so the next message is read only after the task has ended and
      // been answered; periodic reports go on meanwhile from their own thread.
      handlePrintTask(std::move(*message), link, services, printStop.get_token());
    } else if (cmd == "get_printers") {
      if (Status reported = reportPrinters(link, services); !reported) {
        logEvent(services, "Report printers failed: " + reported.error());
      }
    }
  }
}

}  // namespace

// Runs on the serving thread and on the reporter thread, possibly at the same moment, so the two
// services and the link's writeText must bear concurrent calls.
Status reportPrinters(WsLink& link, const ForwarderServices& services) {
  auto printers = services.listPrinters();
  if (!printers) return fail(printers.error());
  boost::json::array entries;
  entries.reserve(printers->size());
  for (const PrinterInfo& printer : *printers) {
    auto capabilities = services.printerCapabilities(printer.name);
    // A printer whose capabilities cannot be read stays in the report, so one failing device does
    // not hide the others.
    if (!capabilities) {
      logEvent(services,
               "Get printer capabilities failed: " + escapeForLog(printer.name) + ": " + capabilities.error());
    }
    entries.push_back(printerEntry(printer.name, capabilities ? std::move(*capabilities) : boost::json::object()));
  }
  const boost::json::object report{{"cmd", "report_printers"}, {"printers", std::move(entries)}};
  return link.writeText(encodeWireMessage(report));
}

Status connectAndServeForwarder(const ForwarderServices& services, const ConnectionHooks& hooks,
                                const std::shared_ptr<StopChannel>& stop, const RemoteConfig& config) {
  auto urls = buildRemoteURLsFromConfig(config);
  if (!urls) return fail(urls.error());
  auto token = remoteLogin(services.executor, urls->auth, config, services.env, services.timing.loginLimit, stop);
  if (!token) {
    // A stop makes the login fail too; checking it here keeps a requested end from being reported
    // as an error.
    if (stop->closed()) return {};
    return fail(token.error());
  }

  WsDialOptions dial;
  dial.token = std::move(*token);
  dial.clientID = config.ClientID;
  dial.clientName = config.ClientName;
  dial.dialLimit = services.timing.dialLimit;
  dial.readLimit = services.timing.readLimit;
  dial.writeLimit = services.timing.writeLimit;
  dial.pingInterval = services.timing.pingInterval;
  auto dialed = dialWebSocket(services.executor, urls->ws, dial, services.env, stop);
  dial.token.clear();
  if (!dialed) {
    if (stop->closed()) return {};
    return fail("ws connect failed: " + dialed.error());
  }
  const std::shared_ptr<WsLink> link = std::move(*dialed);
  // Whoever stops the forwarder cuts the connection, even before it is published below.
  auto cutOnStop = StopChannel::onClose(stop, [link] { link->close(); });

  hooks.setConn(link);
  hooks.setConnected(true);
  logEvent(services, "Remote forwarder connected: " + redactedAddress(urls->ws));
  // Sent before the reporter thread starts, so the server learns the printers at once. A failure
  // is only logged; serve finds out whether the connection still works.
  if (Status reported = reportPrinters(*link, services); !reported) {
    logEvent(services, "Report printers failed: " + reported.error());
  }
  auto done = std::make_shared<StopChannel>();
  link->startPings();
  // The thread holds `services` by reference, which is valid only because it is joined before this
  // function returns.
  std::thread reporter([link, &services, done] { reportLoop(link, services, done); });

  Status ended = serve(*link, services, stop);

  // Order matters: `done` wakes the reporter from its wait, and closing the link ends a write it
  // may be in, so the join does not wait for another interval. The hooks run before the join, so
  // the status shows the disconnect without waiting for a report in progress.
  done->close();
  hooks.clearConn(link);
  hooks.setConnected(false);
  link->close();
  reporter.join();
  return ended;
}

}  // namespace tavenly
