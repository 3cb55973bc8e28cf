// No SQL on a table here.
const char16_t* const Clean = u"select 1";
