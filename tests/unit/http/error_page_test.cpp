// The error page, the quoting of user text inside reason phrases, reason
// phrases and the Date header form.
#include "http/error_page.h"

#include <gtest/gtest.h>

#include <string>

#include "http/handler.h"

namespace {

// The reason goes into the page HTML-escaped ('<', '>' and '&' become entities) with a full stop
// added, and the last paragraph joins the code and the explanation with " - ". The whole page is
// compared byte for byte, so any change of spacing or line breaks in the markup fails here.
TEST(ErrorPage, HasTheFixedMarkupWithEscapedReason) {
  EXPECT_EQ(http::error_page(501, "Unsupported method ('<b>&x')"),
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"\n"
            "        \"http://www.w3.org/TR/html4/strict.dtd\">\n"
            "<html>\n"
            "    <head>\n"
            "        <meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">\n"
            "        <title>Error response</title>\n"
            "    </head>\n"
            "    <body>\n"
            "        <h1>Error response</h1>\n"
            "        <p>Error code: 501</p>\n"
            "        <p>Message: Unsupported method ('&lt;b&gt;&amp;x').</p>\n"
            "        <p>Error code explanation: 501 - Server does not support this "
            "operation.</p>\n"
            "    </body>\n"
            "</html>\n");
}

TEST(ErrorPage, ExplainsEveryCodeTheFrontEndSends) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {400, "Bad request syntax or unsupported method"},
      {404, "Nothing matches the given URI"},
      {414, "URI is too long"},
      {431, "The server refused this request because the request header fields are too large"},
      {501, "Server does not support this operation"},
      {505, "Cannot fulfill request"},
  };
  // Each code is checked twice: explanation() alone, and its text inside a page as "<code> -
  // <text>.</p>". This ties the page's last paragraph to the same table the front end uses.
  for (const auto& c : cases) {
    EXPECT_EQ(http::explanation(c.code), c.text);
    EXPECT_NE(http::error_page(c.code, "r").find(std::to_string(c.code) + " - " + c.text + ".</p>"),
              std::string::npos);
  }
}

TEST(ErrorPage, ReasonPhrases) {
  EXPECT_EQ(http::reason_phrase(200), "OK");
  EXPECT_EQ(http::reason_phrase(201), "Created");
  EXPECT_EQ(http::reason_phrase(404), "Not Found");
  EXPECT_EQ(http::reason_phrase(414), "Request-URI Too Long");
  // A code without a phrase yields an empty string rather than a generic fallback.
  EXPECT_EQ(http::reason_phrase(299), "");
}

// Single quotes and backslashes are escaped because reasons wrap user text in '...', while double
// quotes stay. Bytes below 0x20 and 0x7f become \xNN. Input is UTF-8: a two-byte sequence for a C1
// control is replaced by the escape of its code point ("\xc2\x85" gives "\x85"), while other
// two-byte characters such as é and the no-break space pass unchanged.
TEST(QuoteUserText, KeepsPrintableTextAndEscapesWhatCouldBreakALine) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"GET", "GET"},
      {"a\"b", "a\"b"},
      {"it's", "it\\'s"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"\xc2\x85\xc2\x9f", "\\x85\\x9f"},                // C1 controls
      {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // Latin-1 letters stay
  };
  for (const auto& c : cases) EXPECT_EQ(http::quote_user_text(c.in), c.out) << c.in;
}

// Day and month are English three-letter names, every number field is zero-padded and the zone is
// written as GMT. Zero and a leap day test the calendar arithmetic at its edges.
TEST(HttpDate, IsImfFixdateInGmt) {
  EXPECT_EQ(http::imf_fixdate(1797457568), "Wed, 16 Dec 2026 21:46:08 GMT");
  EXPECT_EQ(http::imf_fixdate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http::imf_fixdate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
