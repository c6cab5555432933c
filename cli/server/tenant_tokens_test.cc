/*
 * Tests the tenant token files: parsing one JSON object of credential-to-tenant entries, listing
 * the sources of a path, resolving credentials written plainly or as "sha256:" digest keys,
 * refusing a token claimed by two tenants, and refreshing a loaded set as its files change or
 * vanish. Each test writes its files into a fresh temporary directory. Events collects the log
 * lines of the tenant target so that tests can count warnings and reload notices. Refresh tests
 * load first and construct Events afterwards, so each check sees only the messages its own refresh
 * produced.
 */
#include "cli/server/tenant_tokens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/util/log.h"
#include "tests/support/temp_dir.h"

namespace quorvane::server {
namespace {

// Truncates before writing, so a shorter text fully replaces a longer one. Binary mode keeps the
// bytes exactly as given, including the invalid UTF-8 case.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Gives the file a new modification time, as an edit a moment later would.
void touch_later(const std::string& path, int seconds) {
  // The refresh tests call this after each rewrite so that the source counts as changed even when
  // the rewrite lands on the same timestamp as the previous write.
  const auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(seconds));
}

// Installs a log capture for its own lifetime and keeps only events whose target is the tenant
// target.
struct Events {
  // Guards list between the capture callback and messages().
  std::mutex mu;
  std::vector<log::CapturedEvent> list;
  Events() {
    log::set_capture([this](const log::CapturedEvent& e) {
      std::lock_guard lock(mu);
      if (e.target == "quorvane_cli::tenant") list.push_back(e);
    });
  }
  // Removes the capture so that the callback, which holds `this`, cannot run after the object is
  // gone.
  ~Events() { log::set_capture(nullptr); }
  // Drains the list, so each call returns only the messages logged since the previous call.
  std::vector<std::string> messages() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.message);
    list.clear();
    return out;
  }
};

// Passes the credential together with its digest, so that both plain keys and "sha256:" keys of
// the map can match it.
std::optional<std::string> resolve(const TenantTokens& t, const std::string& credential) {
  return resolve_tenant(t, credential, token_digest_hex(credential));
}

TEST(TenantTokens, FileFormat) {
  test::TempDir dir;
  const std::string f = dir.file("t.json");
  // In the table, a single non-string value fails the whole file (first case). Blank keys and
  // blank values are dropped: in the second case only "tok" counts. A duplicate key counts once.
  // Non-objects, empty text, trailing text after the object and invalid UTF-8 all fail.
  struct Case {
    std::string text;
    bool ok;
    std::size_t entries;
  } cases[] = {
      {R"({"tok":"acme", " ":"x", "blank":"  ", "n": 5})", false, 0},
      {R"({"tok":"acme", " ":"x", "blank":"  "})", true, 1},
      {R"( {"a":"one","a":"two"} )", true, 1},
      {"[]", false, 0},
      {"", false, 0},
      {R"({"a":"b"} x)", false, 0},
      {"{}", true, 0},
      {"{\"a\":\"\xff\"}", false, 0},
  };
  for (const Case& c : cases) {
    write_file(f, c.text);
    auto map = parse_tokens_file(f);
    EXPECT_EQ(map.ok(), c.ok) << c.text;
    // A failed parse is checked as zero entries.
    EXPECT_EQ(map.ok() ? map->size() : 0u, c.entries) << c.text;
  }
  write_file(f, R"({"a":"one","a":"two"," spaced ":"t"})");
  auto map = parse_tokens_file(f);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->at("a"), "two");
  EXPECT_EQ(map->at(" spaced "), "t");  // kept as written, so it can never match a trimmed credential
  // A missing file and a directory path both fail to parse as a file.
  EXPECT_FALSE(parse_tokens_file(dir.file("missing.json")).ok());
  EXPECT_FALSE(parse_tokens_file(dir.path()).ok());
}

TEST(TenantTokens, DirectorySourcesAndDigestKeys) {
  test::TempDir dir;
  // Only the two lowercase ".json" names with a non-empty stem are listed, in sorted order;
  // "c.JSON", ".json", "notes.txt" and "x.json.bak" are skipped.
  for (const char* name : {"b.json", "a.json", "c.JSON", ".json", "notes.txt", "x.json.bak"}) {
    write_file(dir.file(name), "{}");
  }
  const auto sources = list_token_sources(dir.path());
  EXPECT_EQ(sources, (std::vector<std::string>{dir.file("a.json"), dir.file("b.json")}));
  // A path that is not a directory is returned as the only source, even when it does not exist, so
  // refresh can notice it appearing.
  EXPECT_EQ(list_token_sources(dir.file("none.json")), (std::vector<std::string>{dir.file("none.json")}));

  const std::string digest = token_digest_hex("bob-token-abcdef");
  // Pins the digest of the empty text to fixed lowercase hex, so the key form expected in files
  // cannot drift silently.
  EXPECT_EQ(token_digest_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(dir.file("a.json"), R"({"alice-token-0123":"alice", "trail ":"t"})");
  write_file(dir.file("b.json"), "{\"sha256:" + digest + "\":\"bob\", \"sha256:" + upper + "\":\"upper\"}");

  // Four entries are counted, across both files: "alice-token-0123", "trail ", and the lowercase
  // and upper-case digest keys.
  LoadedTokens loaded = load_tenant_tokens(dir.path());
  EXPECT_TRUE(loaded.any_parsed);
  EXPECT_EQ(loaded.entries, 4u);
  EXPECT_EQ(resolve(loaded.tokens, "alice-token-0123"), "alice");
  // Bob still resolves, so the upper-case digest key matches no credential. If it matched, the
  // token would be listed for both "bob" and "upper" and would admit nothing.
  EXPECT_EQ(resolve(loaded.tokens, "bob-token-abcdef"), "bob");
  EXPECT_EQ(resolve(loaded.tokens, "sha256:" + digest), std::nullopt);  // the key text is not a token
  // A key with a trailing space never matches the trimmed credential.
  EXPECT_EQ(resolve(loaded.tokens, "trail"), std::nullopt);
  EXPECT_EQ(resolve(loaded.tokens, ""), std::nullopt);
}

TEST(TenantTokens, NothingLoadsFromAMissingPathOrAnEmptyDirectory) {
  test::TempDir dir;
  // A missing path and an empty directory both report that nothing parsed.
  EXPECT_FALSE(load_tenant_tokens(dir.file("missing.json")).any_parsed);
  EXPECT_FALSE(load_tenant_tokens(dir.path()).any_parsed);
  write_file(dir.file("t.json"), "{}");
  const LoadedTokens empty = load_tenant_tokens(dir.file("t.json"));
  // A parsed but empty file still sets any_parsed, which separates "no source" from "a source with
  // no entries".
  EXPECT_TRUE(empty.any_parsed);
  EXPECT_EQ(empty.entries, 0u);
}

TEST(TenantTokens, ATokenListedForTwoTenantsAdmitsNothing) {
  test::TempDir dir;
  Events events;
  write_file(dir.file("a.json"), R"({"shared-token-123":"alice", "alice-only":"alice", "same-tenant":"alice"})");
  // Bob's entry is a digest key, so the conflict is found across files and across the plain and
  // digest key forms.
  write_file(dir.file("b.json"), "{\"sha256:" + token_digest_hex("shared-token-123") +
                                     "\":\"bob\", \"same-tenant\":\"alice\"}");
  LoadedTokens loaded = load_tenant_tokens(dir.path());
  EXPECT_EQ(resolve(loaded.tokens, "shared-token-123"), std::nullopt);
  EXPECT_EQ(resolve(loaded.tokens, "alice-only"), "alice");
  EXPECT_EQ(resolve(loaded.tokens, "same-tenant"), "alice");  // listed twice for one tenant: fine
  // Of the five entries, the plain and digest entries of the shared token are excluded. That
  // leaves 3: "alice-only" and "same-tenant" twice.
  EXPECT_EQ(loaded.tokens.usable_entry_count(), 3u);
  auto logged = events.messages();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("more than one tenant"), std::string::npos);
  EXPECT_EQ(logged[0].find("shared-token-123"), std::string::npos);  // the token itself is never logged
}

TEST(TenantTokens, RefreshRereadsOnlyChangedSourcesAndDropsDeletedOnes) {
  test::TempDir dir;
  const std::string a = dir.file("a.json"), b = dir.file("b.json");
  write_file(a, R"({"tok-a":"alice"})");
  write_file(b, R"({"tok-b":"bob"})");
  TenantTokens t = load_tenant_tokens(dir.path()).tokens;
  Events events;

  refresh_tenant_tokens(t, list_token_sources(dir.path()));
  // An untouched source is not reread and logs nothing.
  EXPECT_TRUE(events.messages().empty());  // nothing changed

  write_file(a, R"({"tok-a2":"alice", "tok-a3":"alice"})");
  touch_later(a, 5);
  refresh_tenant_tokens(t, list_token_sources(dir.path()));
  EXPECT_EQ(events.messages(), std::vector<std::string>{"reloaded tenant tokens"});
  EXPECT_EQ(resolve(t, "tok-a"), std::nullopt);
  EXPECT_EQ(resolve(t, "tok-a2"), "alice");
  // 3 entries, because a.json now has two and b.json still has one.
  EXPECT_EQ(t.entry_count(), 3u);

  // An existing file that no longer parses keeps its last good map, warning once.
  write_file(a, "{ broken");
  // A separate +10 s shift makes the time differ from the earlier +5 s edit.
  touch_later(a, 10);
  refresh_tenant_tokens(t, list_token_sources(dir.path()));
  auto logged = events.messages();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("tenant tokens source unreadable ("));
  EXPECT_EQ(logged[1], "reloaded tenant tokens");
  EXPECT_EQ(resolve(t, "tok-a2"), "alice");
  refresh_tenant_tokens(t, list_token_sources(dir.path()));
  // The broken file's time has not changed since, so it is not reread and no second warning
  // appears.
  EXPECT_TRUE(events.messages().empty());

  // A deleted file of the directory stops listing its tokens.
  std::filesystem::remove(b);
  refresh_tenant_tokens(t, list_token_sources(dir.path()));
  EXPECT_EQ(resolve(t, "tok-b"), std::nullopt);
}

TEST(TenantTokens, ADeletedTokensFileRevokesItsTokens) {
  test::TempDir dir;
  const std::string f = dir.file("tokens.json");
  write_file(f, R"({"tok":"acme"})");
  TenantTokens t = load_tenant_tokens(f).tokens;
  Events events;
  std::filesystem::remove(f);
  // The missing file is still listed as a source, which lets refresh report it gone.
  refresh_tenant_tokens(t, list_token_sources(f));
  EXPECT_EQ(resolve(t, "tok"), std::nullopt);
  auto logged = events.messages();
  // Two messages: the "is gone" warning first, then one more.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("is gone"), std::string::npos);
  // Recreating it loads it again.
  write_file(f, R"({"tok":"acme"})");
  // No time shift is needed here, because the source was absent before this write.
  refresh_tenant_tokens(t, list_token_sources(f));
  EXPECT_EQ(resolve(t, "tok"), "acme");
}

}  // namespace
}  // namespace quorvane::server
