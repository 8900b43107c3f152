#include "shell/configure/addon_url.h"

#include <gtest/gtest.h>

namespace vorla::configure {
namespace {

// Passed in explicitly, so the expected results do not depend on the domain set for the build.
constexpr const char* kDomain = "catalogue.example";

struct AddonCase {
  const char* name;
  const char* url;
  std::optional<std::string> addon;
};

class AddonUrlTest : public ::testing::TestWithParam<AddonCase> {};

TEST_P(AddonUrlTest, Rule) {
  EXPECT_EQ(configured_addon_url(GetParam().url, kDomain), GetParam().addon) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddonUrlTest,
    ::testing::Values(
        AddonCase{"catalog_link", "catalog://addons.example/path/manifest.json",
                  "https://addons.example/path/manifest.json"},
        AddonCase{"catalog_link_keeps_query_and_fragment", "catalog://h.example/m.json?a=1#x",
                  "https://h.example/m.json?a=1#x"},
        AddonCase{"catalog_without_slashes", "catalog:addons.example/m.json", std::nullopt},
        AddonCase{"catalogue_page", "https://catalogue.example/#/addons?addon=http%3A%2F%2Fh%2Fmanifest.json",
                  "https://h/manifest.json"},
        AddonCase{"catalogue_subdomain", "https://www.catalogue.example/#/addons?addon=https%3A%2F%2Fh%2Fm.json",
                  "https://h/m.json"},
        AddonCase{"only_first_http_upgraded", "https://catalogue.example/#/x?addon=https%3A%2F%2Fa%2Fx%3Fu%3Dhttp%3A%2F%2Fb",
                  "https://a/x?u=https://b"},
        AddonCase{"first_http_anywhere", "https://catalogue.example/#/x?addon=https://a/x?u=http://b&z",
                  "https://a/x?u=https://b"},
        AddonCase{"plus_kept", "https://catalogue.example/#/x?addon=https://a/b+c", "https://a/b+c"},
        AddonCase{"later_piece", "https://catalogue.example/#/x?other=1&addon=https://a/m.json",
                  "https://a/m.json"},
        AddonCase{"first_addon_piece_only", "https://catalogue.example/#/x?addon=ftp://a&addon=https://b",
                  std::nullopt},
        AddonCase{"upper_case_key", "https://catalogue.example/#/x?ADDON=https://a/m.json", std::nullopt},
        AddonCase{"not_http", "https://catalogue.example/#/x?addon=manifest.json", std::nullopt},
        AddonCase{"empty_value", "https://catalogue.example/#/x?addon=", std::nullopt},
        AddonCase{"no_question_mark", "https://catalogue.example/#/addons", std::nullopt},
        AddonCase{"query_only", "https://catalogue.example/?addon=https://a/m.json", std::nullopt},
        AddonCase{"query_before_fragment", "https://catalogue.example/?addon=https://a/m.json#/addons",
                  std::nullopt},
        AddonCase{"suffix_without_dot", "https://evilcatalogue.example/#/x?addon=https://a/m.json", std::nullopt},
        AddonCase{"domain_as_subdomain_elsewhere", "https://catalogue.example.evil.test/#/x?addon=https://a/m.json",
                  std::nullopt},
        AddonCase{"other_site", "https://addons.example/#/x?addon=https://a/m.json", std::nullopt},
        AddonCase{"invalid_utf8_replaced", "https://catalogue.example/#/x?addon=https://a/%FF",
                  "https://a/\xEF\xBF\xBD"},
        AddonCase{"plain_page", "https://addons.example/configure", std::nullopt},
        AddonCase{"not_a_url", "no url at all", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddonUrlBuildTest, UsesTheBuildsDomain) {
  const std::string page = std::string("https://") + kCatalogueDomain + "/#/addons?addon=https://a/m.json";
  EXPECT_EQ(configured_addon_url(page), "https://a/m.json");
  // Without a dot in front, the domain is just the tail of another host name, so this page must
  // not match.
  EXPECT_EQ(configured_addon_url(std::string("https://evil") + kCatalogueDomain + "/#/addons?addon=https://a/m.json"),
            std::nullopt);
}

}  // namespace
}  // namespace vorla::configure
