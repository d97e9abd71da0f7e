// The transcription session over TLS: the same backend connection as the answer stream, so
// a server with a certificate from our own CA is refused until that CA is added, and the
// certificate must name the host.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/stt_streaming/stt_fixture.h"
#include "tests/support/test_tls.h"

namespace pellaro::testing {
namespace {

using SttTls = SttTest;

TEST_F(SttTls, VerifiesThePeerWithTheAddedCa) {
  if (!openssl_available()) GTEST_SKIP() << "openssl not installed";
  TempHome dir_holder;
  const auto dir = dir_holder.path() / "tls";
  ASSERT_TRUE(make_test_certificates(dir));
  // A one-file wss server on loopback that acknowledges the start, then exits by itself.
  std::ofstream(dir / "server.js") << R"JS(
const fs = require("fs"), https = require("https"), { WebSocketServer } = require("ws");
const server = https.createServer({ key: fs.readFileSync("server.key"), cert: fs.readFileSync("server.pem") });
new WebSocketServer({ server }).on("connection", (ws) => ws.on("message", (data) => {
  const message = JSON.parse(data.toString());
  if (message.type === "start") ws.send(JSON.stringify({ type: "stream_started", sessionId: message.sessionId }));
}));
server.listen(0, "127.0.0.1", () => console.log("wss listening on " + server.address().port));
setTimeout(() => process.exit(0), 60000).unref();
)JS";
  ChildServer server(
      {"/bin/sh", "-c",
       "cd '" + dir.string() + "' && NODE_PATH='" PELLARO_SOURCE_DIR "/node_modules' exec node server.js"},
      "wss listening on ", std::chrono::seconds(20));
  const std::string port = std::to_string(server.port());
  std::unique_ptr<SttStreamSession> session;
  auto open_at = [&](const std::string& base) -> std::string {
    ::setenv("VITE_API_BASE_URL", base.c_str(), 1);
    try {
      session = open();
      return "";
    } catch (const shell::Error& e) {
      return e.what();
    }
  };

  const std::string url = "wss://localhost:" + port + "/stt/stream";
  EXPECT_EQ(open_at("https://localhost:" + port),
            "Failed to connect to STT stream at " + url + ": certificate verify failed (SSL routines)");

  TrustedCaFile trusted(dir / "ca.pem");
  EXPECT_EQ(open_at("https://localhost:" + port), "");
  EXPECT_TRUE(wait_events("stream_started"));
  run(session->cancel());

  // Right CA, same server, but the certificate names only "localhost".
  EXPECT_EQ(open_at("https://127.0.0.1:" + port), "Failed to connect to STT stream at wss://127.0.0.1:" + port +
                                                      "/stt/stream: certificate verify failed (SSL routines)");
}

}  // namespace
}  // namespace pellaro::testing
