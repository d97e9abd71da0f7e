// "keychain": items of the user's secret store (the Secret Service over D-Bus through
// libsecret), keyed by the application's identifier and an item key.
//   save_item {key, value} -> null     get_item {key} -> text or null
//   remove_item {key} -> null (an absent item is not an error)
// Values never appear in errors or logs. Calls block on D-Bus, so they run on the
// blocking pool and answer from there.
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/services/services.h"

namespace shell::services {
namespace {

/// The items' schema under the name the application context gives; kept alive by the calls
/// that use it.
struct ItemSchema {
  std::string name;
  SecretSchema schema;
  explicit ItemSchema(std::string n)
      : name(std::move(n)),
        schema{name.c_str(),
               SECRET_SCHEMA_NONE,
               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
               0,
               nullptr,
               nullptr,
               nullptr,
               nullptr,
               nullptr,
               nullptr,
               nullptr} {}
  ItemSchema(const ItemSchema&) = delete;
  ItemSchema& operator=(const ItemSchema&) = delete;
};

std::string take_error(GError* error, const char* what) {
  std::string text = std::string("secret store ") + what + " failed";
  if (error) {
    text += std::string(": ") + error->message;
    g_error_free(error);
  }
  return text;
}

class KeychainService : public Service {
 public:
  std::string name() const override { return "keychain"; }

  void handle(App& app, const std::string& command, const Invoke& call) override {
    if (command != "save_item" && command != "get_item" && command != "remove_item") {
      call.reject("plugin:keychain|" + command + " not found");
      return;
    }
    std::lock_guard lock(schema_mutex_);
    if (!schema_) schema_ = std::make_shared<const ItemSchema>(app.context().config.keychain_schema);
    app.runtime().spawn(answer(app, command, call, app.context().config.identifier, schema_));
  }

 private:
  // Parameters by value: the coroutine outlives this call.
  static boost::asio::awaitable<void> answer(App& app, std::string command, Invoke call, std::string service,
                                             std::shared_ptr<const ItemSchema> items) {
    const SecretSchema* schema = &items->schema;
    try {
      auto key = arg<std::string>(call, "key");
      if (command == "save_item") {
        auto value = arg<std::string>(call, "value");
        co_await app.runtime().blocking([&] { save(schema, service, key, value); });
        call.resolve(nullptr);
      } else if (command == "get_item") {
        auto value = co_await app.runtime().blocking([&] { return lookup(schema, service, key); });
        call.resolve(value ? json(*value) : json(nullptr));
      } else {
        co_await app.runtime().blocking([&] { clear(schema, service, key); });
        call.resolve(nullptr);
      }
    } catch (const std::exception& e) {
      call.reject(e.what());
    }
  }

  static void save(const SecretSchema* schema, const std::string& service, const std::string& key,
                   const std::string& value) {
    GError* error = nullptr;
    std::string label = service + " " + key;
    gboolean ok = secret_password_store_sync(schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                             &error, "service", service.c_str(), "account", key.c_str(), nullptr);
    if (!ok || error) throw Error(take_error(error, "save"));
  }

  static std::optional<std::string> lookup(const SecretSchema* schema, const std::string& service,
                                           const std::string& key) {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema, nullptr, &error, "service", service.c_str(), "account",
                                               key.c_str(), nullptr);
    if (error) throw Error(take_error(error, "lookup"));
    if (!value) return std::nullopt;
    std::string out = value;
    secret_password_free(value);
    return out;
  }

  static void clear(const SecretSchema* schema, const std::string& service, const std::string& key) {
    GError* error = nullptr;
    secret_password_clear_sync(schema, nullptr, &error, "service", service.c_str(), "account", key.c_str(), nullptr);
    if (error) throw Error(take_error(error, "remove"));
  }

  std::mutex schema_mutex_;
  std::shared_ptr<const ItemSchema> schema_;
};

}  // namespace

std::shared_ptr<Service> make_keychain_service() { return std::make_shared<KeychainService>(); }

}  // namespace shell::services
