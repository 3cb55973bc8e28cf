// The store may name its tables.
const char16_t* const Rows = u"delete from anketa";
