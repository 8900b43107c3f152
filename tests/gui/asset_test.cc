// The application's own files as a page's fetch() sees them: each answer
// carries its Content-Type header, by the file's extension.
#include <gtest/gtest.h>

#include <string>

#include "host_process.h"

namespace vorla {
namespace {

using testing_support::Host;

TEST(Assets, FetchSeesTheContentTypeHeader) {
  Host host;
  // The entry page, a page reached without its extension, an unknown path
  // (served the entry page), the icon, and the scripts and style sheets the
  // entry page names, whatever their build tags.
  host.eval_and_log(
      "types",
      "(async () => {"
      "  const files = ['/index.html', '/proto', '/no/such/file', '/favicon.png',"
      "    ...[...document.querySelectorAll('script[src], link[rel=stylesheet]')]"
      "      .map(e => new URL(e.src || e.href).pathname)];"
      "  const out = [];"
      "  for (const f of files) {"
      "    const r = await fetch(f);"
      "    out.push(f.replace(/.*\\./, '.') + '=' + r.headers.get('Content-Type'));"
      "  }"
      "  return out.sort().join(' ');"
      "})()");
  ASSERT_TRUE(host.wait_for_log("ui: types: ")) << host.log();
  const auto lines = host.log_lines_with("ui: types: ");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_NE(line.find(".css=text/css"), std::string::npos) << line;
  EXPECT_NE(line.find(".js=text/javascript"), std::string::npos) << line;
  EXPECT_NE(line.find(".html=text/html"), std::string::npos) << line;
  EXPECT_NE(line.find(".png=image/png"), std::string::npos) << line;
  EXPECT_NE(line.find("/proto=text/html"), std::string::npos) << line;
  EXPECT_NE(line.find("/no/such/file=text/html"), std::string::npos) << line;
  EXPECT_EQ(line.find("=null"), std::string::npos) << line;
}

}  // namespace
}  // namespace vorla
