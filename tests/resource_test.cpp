// Reads back, from the built randstr.exe, what Explorer's Properties and the system's loader
// see: the version resource in both of its languages, and the application manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring widen(const char* text) {
  // With -1 the input is read up to its NUL, and this first call returns the length needed
  // including that NUL, so "ab" gives 3.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  // Drops the terminator that the conversion wrote into the last unit.
  wide.pop_back();
  return wide;
}

// The program's path: under Wine the build's Unix path is reached through the root's drive.
std::wstring programPath() {
  // RANDSTR_PROGRAM comes from the build as a narrow UTF-8 path.
  std::wstring path = widen(RANDSTR_PROGRAM);
  // A leading '/' marks a Unix path. For example, "/b/randstr.exe" becomes "Z:\b\randstr.exe".
  if (!path.empty() && path[0] == L'/') {
    for (wchar_t& ch : path) ch = ch == L'/' ? L'\\' : ch;
    path = L"Z:" + path;
  }
  return path;
}

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring path = programPath();
    DWORD ignored = 0;
    // The size query comes first because GetFileVersionInfoW needs a buffer that large. A zero
    // size fails the assertion, and the fixture's tests then do not run.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data_.data()));
  }

  // The string `name` of the block for `language` (such as L"080404B0"); empty when absent.
  std::wstring value(const std::wstring& language, const std::wstring& name) {
    // For example, L"\StringFileInfo\080404B0\FileVersion".
    const std::wstring key = L"\\StringFileInfo\\" + language + L"\\" + name;
    void* at = nullptr;
    UINT length = 0;
    // A missing key and an empty value both give an empty string.
    if (!VerQueryValueW(data_.data(), key.c_str(), &at, &length) || length == 0) return {};
    // The pointer lies inside data_, so the value is copied out while data_ is alive.
    return std::wstring(static_cast<const wchar_t*>(at));
  }

  std::vector<char> data_;
};

TEST_F(VersionResource, NumbersAreTheProjectVersion) {
  void* at = nullptr;
  UINT length = 0;
  // The root query L"\" gives the fixed-size block of binary version numbers.
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", &at, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(at);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two 16-bit parts. Version 1.2.3 gives 0x00010002 high and 0x00030000 low,
  // with the fourth part zero.
  const DWORD high = (RANDSTR_VERSION_MAJOR << 16) | RANDSTR_VERSION_MINOR;
  const DWORD low = RANDSTR_VERSION_PATCH << 16;
  EXPECT_EQ(info->dwFileVersionMS, high);
  EXPECT_EQ(info->dwFileVersionLS, low);
  EXPECT_EQ(info->dwProductVersionMS, high);
  EXPECT_EQ(info->dwProductVersionLS, low);
  EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResource, HasSimplifiedChineseAndUsEnglishStrings) {
  void* at = nullptr;
  UINT length = 0;
  // Translation is a list of WORD pairs, each a language and a code page. Eight bytes means
  // exactly two pairs.
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &at, &length));
  ASSERT_EQ(length, 8u);
  const auto* pairs = static_cast<const WORD*>(at);
  EXPECT_EQ(pairs[0], 0x0804);
  EXPECT_EQ(pairs[1], 1200);
  EXPECT_EQ(pairs[2], 0x0409);
  EXPECT_EQ(pairs[3], 1200);

  const std::wstring version = widen(RANDSTR_VERSION);
  // Each key is the language and the code page in hex: 0x0804 with 1200 (0x04B0) makes "080404B0".
  for (const std::wstring language : {L"080404B0", L"040904B0"}) {
    SCOPED_TRACE(std::string(language.begin(), language.end()));
    EXPECT_EQ(value(language, L"FileVersion"), version);
    EXPECT_EQ(value(language, L"ProductVersion"), version);
    EXPECT_EQ(value(language, L"ProductName"), L"randstr");
    EXPECT_EQ(value(language, L"OriginalFilename"), L"randstr.exe");
    EXPECT_EQ(value(language, L"LegalCopyright"), L"Copyright (c) 2026 The randstr authors");
  }
  EXPECT_EQ(value(L"080404B0", L"FileDescription"), widen("通过中文对话生成随机字符串"));
  EXPECT_EQ(value(L"040904B0", L"FileDescription"),
            L"Random strings through a dialogue in Chinese");
}

TEST(Manifest, AsksForNothingMoreThanTheUserHas) {
  const std::wstring path = programPath();
  // As a data file the image is mapped only to read its resources, without running any of its
  // code.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // Type 24 is RT_MANIFEST, and ID 1 is the manifest the loader reads for an executable.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "no manifest (RT_MANIFEST 1)";
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
  // The text is copied out before FreeLibrary, because the resource's pointer is only valid while
  // the module is loaded.
  const std::string manifest(text, SizeofResource(module, found));
  FreeLibrary(module);

  // The literals join into version="<RANDSTR_VERSION>.0", which pads the project version to the
  // manifest's four parts.
  EXPECT_NE(manifest.find(R"(version=")" RANDSTR_VERSION R"(.0")"), std::string::npos);
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker")"), std::string::npos);
  // Windows 10 and 11 share one identifier.
  EXPECT_NE(manifest.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos);
}

}  // namespace
