#pragma once
// A fresh ApiClient against a freshly reset service double, for every test.

#include <memory>

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include "app/services/api/api_client.h"
#include "app/services/api/http_transport.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw::test {

using Json = nlohmann::ordered_json;

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service().reset();
    network = std::make_unique<QNetworkAccessManager>();
    api = std::make_unique<ApiClient>(network.get(), QStringLiteral("test-token"), service().apiHost(),
                                      service().mediaHost());
  }
  void TearDown() override {
    api.reset();
    // Requests still running end with their error while the manager is whole.
    abortReplies(network.get());
    network.reset();
  }

  static ServiceDouble& service() { return ServiceDouble::instance(); }

  // The recorded request's query as [[key, value], ...].
  static Json queryOf(const Json& request) { return request["query"]; }
  static std::string header(const Json& request, const char* name) {
    auto it = request["headers"].find(name);
    return it == request["headers"].end() ? std::string("<none>") : it->get<std::string>();
  }

  std::unique_ptr<QNetworkAccessManager> network;
  std::unique_ptr<ApiClient> api;
};

}  // namespace bw::test
