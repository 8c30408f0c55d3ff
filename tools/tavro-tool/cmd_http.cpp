// tavro-tool forward: posts standard input to the goods service as the station does.
// tavro-tool webserver: runs the station's command server on its own.
#include <csignal>
#include <iostream>

#include <boost/asio/io_context.hpp>

#include "Command.h"
#include "base/ExeFolder.h"
#include "base/StationSettings.h"
#include "http/CommandServer.h"
#include "http/ForwardClient.h"

namespace tavro::tool {
namespace {

// Sends one request and waits for its outcome. A reply that counts as ok goes to standard output
// unchanged; anything else becomes a message on standard error and status 1.
int RunForward(const Args& argsIn) {
  Args args = argsIn;
  bool cipher = TakeFlag(args, "--cipher");
  std::string host = TakeOption(args, "--host", "");
  std::string port = TakeOption(args, "--port", kForwardPort);
  std::string path = TakeOption(args, "--path", kForwardPath);
  std::string timeout = TakeOption(args, "--timeout", std::to_string(kForwardTimeoutMs));
  // Must follow every TakeFlag and TakeOption call: each removes what it recognises, so whatever
  // is left is unknown.
  if (!args.empty()) throw UsageError("unexpected '" + args[0] + "'");
  const StationSettings settings = LoadStationSettings(ExeFolder());
  if (host.empty()) host = settings.goodsHost;
  if (host.empty()) throw UsageError("no --host and no con/jfserverip in SetConfig.ini");
  int32_t timeoutMs = 0;
  // std::stoi throws different exceptions for "abc" and for a number too large for int; both
  // derive from std::exception and become the same usage error.
  try {
    timeoutMs = std::stoi(timeout);
  } catch (const std::exception&) {
    throw UsageError("--timeout needs milliseconds");
  }
  std::string data = ReadStdin();
  // Declared before ioc, so it outlives any handler still held there; the callback writes to it by
  // reference.
  ForwardOutcome out;
  boost::asio::io_context ioc;
  AsyncClientHttpSend(ioc.get_executor(), cipher, data,
                      cipher ? settings.forwardKey : std::string(), host, port, path, timeoutMs,
                      [&out](ForwardOutcome r) { out = std::move(r); });
  // Runs the request on this thread and returns once no work is left, so out is read only
  // afterwards and needs no lock.
  ioc.run();
  if (!out.ok) {
    std::cerr << "tavro-tool forward: ";
    if (!out.errorMsg.empty())
      std::cerr << out.errorMsg << "\n";
    else
      std::cerr << "the goods service answered " << out.status << "\n";
    return 1;
  }
  std::cout.write(out.result.data(), static_cast<std::streamsize>(out.result.size()));
  return 0;
}

// Starts from the station's own options and lets the command line override single values, then
// serves until a signal arrives.
int RunWebServer(const Args& argsIn) {
  Args args = argsIn;
  const StationSettings settings = LoadStationSettings(ExeFolder());
  HttpServerOptions options = CommandServer::StationOptions(settings);
  std::string port = TakeOption(args, "--port", "");
  std::string threads = TakeOption(args, "--threads", "");
  // The bind address has to be settled before the next line, because the guard is built from the
  // final address and not from the configured one.
  options.bindAddress = TakeOption(args, "--bind", options.bindAddress);
  options.guard = RequestGuard::ForStation(settings.pageOrigins, options.bindAddress);
  std::string account = TakeOption(args, "--account", "");
  std::string forwardHost = TakeOption(args, "--forward-host", settings.goodsHost);
  if (!args.empty()) throw UsageError("unexpected '" + args[0] + "'");
  // An empty text means the option was not given, and the station's own port stays in force. The
  // thread count below works the same way.
  if (!port.empty()) {
    try {
      options.port = static_cast<uint16_t>(std::stoul(port));
    } catch (const std::exception&) {
      throw UsageError("--port needs a number");
    }
  }
  if (!threads.empty()) {
    try {
      options.threads = static_cast<unsigned>(std::stoul(threads));
    } catch (const std::exception&) {
      throw UsageError("--threads needs a number");
    }
  }
  CashierAccount cashier;
  cashier.Set(account);

  // Wait for Ctrl-C or a stop request on this thread; the workers must not take the signals.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit the mask at creation, so this must come before the server is constructed.
  // sigwait needs it too: an unblocked SIGINT would end the process by its default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  CommandServer server(0, options, ForwardTarget{forwardHost, settings.forwardKey}, cashier);
  if (!server.Server().Listening()) {
    std::cerr << "tavro-tool webserver: " << server.Server().ListenError() << "\n";
    return 1;
  }
  // Asks the server for its endpoint instead of repeating the options, so with --port 0 the line
  // shows the port the system picked. std::endl flushes it, so a script reading through a pipe
  // sees it at once.
  auto ep = server.Server().LocalEndpoint();
  std::cout << "listening on " << ep.address().to_string() << ":" << ep.port() << " with "
            << server.Server().ThreadCount() << " workers" << std::endl;
  int sig = 0;
  // Blocks until one of the two signals is pending. Returning then destroys server before cashier,
  // in reverse order of declaration.
  sigwait(&set, &sig);
  return 0;
}

const Register regForward("forward",
                          "forward [--cipher] [--host H] [--port 58760] [--path shangpin] "
                          "[--timeout MS] < body",
                          &RunForward);
const Register regWebServer("webserver",
                            "webserver [--port N] [--bind ADDR] [--threads N] [--account NAME] "
                            "[--forward-host H]",
                            &RunWebServer);

}  // namespace
}  // namespace tavro::tool
