// SQL on a table outside the store: refused.
const char16_t* const Rows = u"select kod from anketa where array_kod = 1";
