# Writes OUTPUT, a header holding the page's sources in DIR as C strings:
# kHtmlPageHtml, kHtmlPageCss and kHtmlPageJs.
set(text "// Made at build time from tools/html; edit the files there.\n#pragma once\n")
foreach(pair "page.html;Html" "page.css;Css" "page.js;Js")
  list(GET pair 0 file)
  list(GET pair 1 name)
  file(READ "${DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
  string(APPEND text "inline constexpr char kHtmlPage${name}[] = {${chars} '\\0'};\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
