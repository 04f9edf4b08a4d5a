// The page's commands for the model settings, the provider store, Feishu and the gateway page.
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "openclaw/config.hpp"
#include "openclaw/model_settings.hpp"
#include "openclaw/model_store.hpp"

namespace brontal::openclaw {

namespace {
// Gives commands without a result one shape: null on success, the error text otherwise.
app::CommandResult null_or_error(const Result<void>& r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
}  // namespace

// The handlers here are plain functions without suspension points, so each one finishes its file
// work before it returns. None captures anything; what they need comes from the arguments and the
// handle.
void register_config_commands(app::Dispatcher& d) {
  d.register_sync("get_model_config", [](const app::CommandArgs&, const app::AppHandle&) -> app::CommandResult {
    return get_model_config();
  });

  d.register_sync("get_feishu_config", [](const app::CommandArgs&, const app::AppHandle&) -> app::CommandResult {
    // Null stands both for no saved settings and for a file that could not be read or decoded, so
    // the page can't tell these apart.
    auto c = get_feishu_config();
    if (!c) return json(nullptr);
    return to_json(*c);
  });

  d.register_sync("open_official_website",
                  [](const app::CommandArgs& args, const app::AppHandle& handle) -> app::CommandResult {
                    // The reply is the address as opened. For a loopback page that includes the
                    // gateway token in its query, so treat the reply as a secret.
                    auto opened = open_official_website(handle, args.get<std::string>("baseUrl"));
                    if (!opened) return fail(opened.error());
                    return json(*opened);
                  });

  d.register_sync(
      "set_official_model_provider", [](const app::CommandArgs& args, const app::AppHandle&) -> app::CommandResult {
        return null_or_error(
            set_official_provider_config(args.get<std::string>("apiKey"), args.get<std::string>("baseUrl")));
      });

  d.register_sync(
      "set_official_model_provider_models",
      [](const app::CommandArgs& args, const app::AppHandle&) -> app::CommandResult {
        return null_or_error(set_official_provider_models(args.get<std::vector<KavriOfficialModelConfig>>("models")));
      });

  d.register_sync("upsert_custom_model_config",
                  [](const app::CommandArgs& args, const app::AppHandle&) -> app::CommandResult {
                    // Just an absent key becomes "custom"; a key sent as an empty string is passed
                    // on unchanged.
                    const auto& key = args.get<std::optional<std::string>>("providerKey");
                    // The values are matched to fields by position and are all text, so swapping
                    // two of them would still compile. Keep this order in step with the struct.
                    KavriCustomModelConfig m{args.get<std::string>("id"),      key.value_or("custom"),
                                             args.get<std::string>("modelId"), args.get<std::string>("modelName"),
                                             args.get<std::string>("apiKey"),  args.get<std::string>("baseUrl")};
                    return null_or_error(upsert_custom_model_config(std::move(m)));
                  });
}

}  // namespace brontal::openclaw
