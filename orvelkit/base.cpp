// orvelkit.base: the MySQL connector. MySQLDatabaseConnector keeps four credentials, connects
// through SQLAlchemy and PyMySQL, holds the connection as a llama_index SQLDatabase and reports
// outcomes in a status dict instead of raising. Includes only the frame, the connection URL work
// and the standard library.
#include "frame/names.h"
#include "frame/record.h"
#include "mysql/connection_url.h"

#include <cstddef>
#include <utility>

namespace {

using namespace orvelkit::frame;
using orvelkit::mysql::ConnectionUrls;

// ---- string table -----------------------------------------------------------------------------

enum class S : std::size_t {
    module_name,
    // imports
    sqlalchemy,
    create_engine,
    os,
    sql_query_module,
    NLSQLTableQueryEngine,
    llama_index,
    SQLDatabase,
    llama_index_llms,
    OpenAI,
    ServiceContext,
    indices_module,
    core_query_engine_module,
    llama_index_core,
    llms_openai_module,
    // the class and its functions
    MySQLDatabaseConnector,
    // parameters and locals
    self,
    db_user,
    db_password,
    db_host,
    db_name,
    uri,
    db_engine,
    e,
    // attributes and status keys
    db,
    connection_status,
    connected,
    message,
    // builtins, read afresh at each use
    str,
    // literals
    credentials_missing,
    connection_successful,
    count,
};

constexpr NamedRow<S> string_table[] = {
    {S::module_name, text("orvelkit.base")},
    {S::sqlalchemy, ident("sqlalchemy")},
    {S::create_engine, ident("create_engine")},
    {S::os, ident("os")},
    {S::sql_query_module, text("llama_index.indices.struct_store.sql_query")},
    {S::NLSQLTableQueryEngine, ident("NLSQLTableQueryEngine")},
    {S::llama_index, ident("llama_index")},
    {S::SQLDatabase, ident("SQLDatabase")},
    {S::llama_index_llms, text("llama_index.llms")},
    {S::OpenAI, ident("OpenAI")},
    {S::ServiceContext, ident("ServiceContext")},
    {S::indices_module, text("llama_index.indices")},
    {S::core_query_engine_module, text("llama_index.core.query_engine")},
    {S::llama_index_core, text("llama_index.core")},
    {S::llms_openai_module, text("llama_index.llms.openai")},
    {S::MySQLDatabaseConnector, ident("MySQLDatabaseConnector")},
    {S::self, ident("self")},
    {S::db_user, ident("db_user")},
    {S::db_password, ident("db_password")},
    {S::db_host, ident("db_host")},
    {S::db_name, ident("db_name")},
    {S::uri, ident("uri")},
    {S::db_engine, ident("db_engine")},
    {S::e, ident("e")},
    {S::db, ident("db")},
    {S::connection_status, ident("connection_status")},
    {S::connected, ident("connected")},
    {S::message, ident("message")},
    {S::str, ident("str")},
    {S::credentials_missing, text("All database credentials must be provided")},
    {S::connection_successful, text("Connection successful")},
};
static_assert(rows_in_order(string_table), "string_table rows must follow the order of S");
constexpr auto string_rows = rows_of(string_table);

// ---- module state -----------------------------------------------------------------------------

void make_tuples(ModuleState& st);
void run_statements(Frame& frame);

// No cached builtins: `str` is looked up at each use like any global.
constexpr ModuleDescriptor descriptor{
    .short_name = "base",
    .full_name = "orvelkit.base",
    .file_name = "orvelkit\\base",
    .strings = string_rows,
    .cached_builtins = {},
    .registers_coroutine = false,
    .make_numbers = nullptr,
    .make_tuples = make_tuples,
    .ready_types = nullptr,
    .run_statements = run_statements,
};

// The module's own fields after the frame's; each holds one reference for the process.
struct State : ModuleState {
    using ModuleState::ModuleState;
    // The URL work, with urllib.parse.quote and sqlalchemy.engine.make_url taken once at
    // initialisation: user names and passwords are encoded, and URLs proved to read back as given,
    // the same way for the life of the process, whatever later happens to those modules or to
    // this one's globals.
    ConnectionUrls urls;
    // {"connected": False, "message": None}, never handed out: each connector gets a copy, which
    // costs less than half of building the same dict item by item.
    PyObject* fresh_status = nullptr;
};

State g_state{descriptor};

State& state_of(ModuleState& st) { return static_cast<State&>(st); }

void make_tuples(ModuleState& base) {
    State& st = state_of(base);
    keep(st.fresh_status, new_dict({{st.s(S::connected), Py_False}, {st.s(S::message), Py_None}}));
}

// ---- helpers shared by connect and getdbinstance ----------------------------------------------

// True when a credential is missing. `None == value` with None on the left: NoneType declines,
// so the value's own reflected __eq__ decides. The first missing one ends the check; later
// credentials are not read.
bool credential_missing(const State& st, PyObject* self) {
    for (S name : {S::db_user, S::db_password, S::db_host, S::db_name}) {
        Ref value = attr(self, st.s(name));
        if (none_equals(value.get())) return true;
    }
    return false;
}

// "mysql+pymysql://user:password@host/name", each attribute read afresh in that order. Host and
// database name go in as formatted: the host carries the port ("127.0.0.1:3306"). A URL that
// would not read back as exactly these is refused before anything can connect with it.
Ref connection_url(const State& st, PyObject* self) {
    Ref user = format_empty(st, attr(self, st.s(S::db_user)).get());
    Ref password = format_empty(st, attr(self, st.s(S::db_password)).get());
    Ref host = format_empty(st, attr(self, st.s(S::db_host)).get());
    Ref name = format_empty(st, attr(self, st.s(S::db_name)).get());
    Ref url = st.urls.build(user.get(), password.get(), host.get(), name.get());
    return url;
}

// self.connection_status[key] = value, on whatever object the attribute holds now.
void set_status(const State& st, PyObject* self, S key, PyObject* value) {
    Ref status = attr(self, st.s(S::connection_status));
    set_item(status.get(), st.s(key), value);
}

// ---- MySQLDatabaseConnector.__init__ ------------------------------------------------------------

Ref init_body(Frame& f, PyObject* const* a) {
    const State& st = g_state;
    auto s = [&](S r) { return st.s(r); };
    PyObject* self = a[0];
    f.at(102);
    set_attr(self, s(S::db_user), a[1]);
    f.at(103);
    set_attr(self, s(S::db_password), a[2]);
    f.at(104);
    set_attr(self, s(S::db_host), a[3]);
    f.at(105);
    set_attr(self, s(S::db_name), a[4]);
    f.at(106);
    set_attr(self, s(S::db), Py_None);
    f.at(107);
    set_attr(self, s(S::connection_status), check(PyDict_Copy(st.fresh_status)).get());
    return Ref::borrow(Py_None);
}

// ---- MySQLDatabaseConnector.connect -------------------------------------------------------------

Ref connect_body(Frame& f, PyObject* const* a) {
    const State& st = g_state;
    auto s = [&](S r) { return st.s(r); };
    auto g = [&](S r) { return global(st, r); };
    PyObject* self = a[0];

    f.at(110);
    if (credential_missing(st, self)) {
        // A refused attempt is a failed one: the status must not keep saying "connected".
        f.at(111);
        set_status(st, self, S::connected, Py_False);
        set_status(st, self, S::message, s(S::credentials_missing));
        f.at(112);
        return attr(self, s(S::connection_status));
    }
    try_except(
        f,
        [&] {
            f.at(115);
            Ref uri = connection_url(st, self);
            f.at(116);
            Ref db_engine = call(g(S::create_engine).get(), {uri.get()});
            f.at(117);
            set_attr(self, s(S::db), call(g(S::SQLDatabase).get(), {db_engine.get()}).get());
            f.at(118);
            set_status(st, self, S::connected, Py_True);
            f.at(119);
            set_status(st, self, S::message, s(S::connection_successful));
        },
        120,
        [&](ExceptHandler& handler) {
            PyObject* e = handler.value();
            // The latest attempt failed, whatever an earlier one achieved; `db` keeps its object.
            f.at(121);
            set_status(st, self, S::connected, Py_False);
            set_status(st, self, S::message, call(g(S::str).get(), {e}).get());
        });
    f.at(123);
    return attr(self, s(S::connection_status));
}

// ---- MySQLDatabaseConnector.getdbinstance -------------------------------------------------------

Ref getdbinstance_body(Frame& f, PyObject* const* a) {
    const State& st = g_state;
    auto s = [&](S r) { return st.s(r); };
    auto g = [&](S r) { return global(st, r); };
    PyObject* self = a[0];

    f.at(126);
    if (credential_missing(st, self)) {
        f.at(127);
        set_status(st, self, S::message, s(S::credentials_missing));
        f.at(128);
        return attr(self, s(S::connection_status));
    }
    Ref present;  // `self.db` as line 131 read it, when nothing ran after that read
    try_except(
        f,
        [&] {
            // Identity with None, not truth: a present object that tests false is handed out as is.
            f.at(131);
            Ref db = attr(self, s(S::db));
            if (db.get() != Py_None) {
                present = std::move(db);
            } else {
                f.at(132);
                Ref uri = connection_url(st, self);
                f.at(133);
                Ref db_engine = call(g(S::create_engine).get(), {uri.get()});
                f.at(134);
                set_attr(self, s(S::db), call(g(S::SQLDatabase).get(), {db_engine.get()}).get());
            }
        },
        135,
        [&](ExceptHandler& handler) {
            PyObject* e = handler.value();
            f.at(136);
            set_status(st, self, S::message, call(g(S::str).get(), {e}).get());
        });
    f.at(138);
    if (present) return attr_again(self, s(S::db), std::move(present));
    return attr(self, s(S::db));
}

// ---- the functions ---------------------------------------------------------------------------

constexpr FunctionRecord<S> functions[] = {
    {.qualname = "MySQLDatabaseConnector.__init__",
     .line = 101,
     .params = {S::self, S::db_user, S::db_password, S::db_host, S::db_name},
     .defaults = {py_none, py_none, py_none, py_none},
     .body = init_body},
    {.qualname = "MySQLDatabaseConnector.connect",
     .line = 109,
     .params = {S::self},
     .locals = {S::uri, S::db_engine, S::e},
     .body = connect_body},
    {.qualname = "MySQLDatabaseConnector.getdbinstance",
     .line = 125,
     .params = {S::self},
     .locals = {S::uri, S::db_engine, S::e},
     .body = getdbinstance_body},
};
using Functions = FunctionTable<descriptor, functions, g_state>;

// ---- module statements ------------------------------------------------------------------------

// True when the pending error is the ModuleNotFoundError for "llama_index.indices" exactly: the
// package llama_index was found (the import system imports it before any submodule) but holds
// nothing of the layout before 0.10, which kept everything at the top; from 0.10 on it all lives
// under llama_index.core. A missing llama_index, or a fault inside an installed 0.9 (a dependency
// it cannot import, a deeper submodule gone), names another module and is not taken for the move.
// Runs no Python code: `name` is read from the exception's own field, and the error stays pending.
bool pending_is_core_layout(const State& st) noexcept {
    return pending_module_not_found({st.s(S::indices_module)});
}

void run_statements(Frame& f) {
    State& st = g_state;
    auto s = [&](S r) { return st.s(r); };

    f.at(1);
    import_from(st, s(S::sqlalchemy), {s(S::create_engine)});
    f.at(2);
    set_global(st, s(S::os), import_module(st, s(S::os)).get());
    // The encoder of user names and passwords and the URL parser that proves a URL reads back as
    // given, held in the state rather than bound as globals.
    st.urls.load(st, PyExc_ValueError);
    f.at(94);
    import_from(st, s(S::sqlalchemy), {s(S::create_engine)});
    // The first llama_index import tells which layout is installed; each later statement keeps
    // its line in either. Where neither layout is there, the error of the newer one is raised
    // with the older one's as its context, so both places that were looked in are shown.
    bool core_layout = false;
    f.at(95);
    try_except(
        f, [&] { import_from(st, s(S::sql_query_module), {s(S::NLSQLTableQueryEngine)}); }, 95,
        [&](ExceptHandler&) {
            import_from(st, s(S::core_query_engine_module), {s(S::NLSQLTableQueryEngine)});
            core_layout = true;
        },
        [&] { return pending_is_core_layout(st); });
    const S package = core_layout ? S::llama_index_core : S::llama_index;
    f.at(96);
    import_from(st, s(package), {s(S::SQLDatabase)});
    f.at(97);
    import_from(st, s(core_layout ? S::llms_openai_module : S::llama_index_llms), {s(S::OpenAI)});
    f.at(98);
    import_from(st, s(package), {s(S::SQLDatabase), s(S::ServiceContext)});

    f.at(100);
    {
        Ref cls = build_class(st, s(S::MySQLDatabaseConnector), s(S::MySQLDatabaseConnector),
                              st.empty_tuple, s(S::module_name), nullptr, nullptr,
                              [&](PyObject* ns) {
                                  Functions::define<"MySQLDatabaseConnector.__init__">(f, ns);
                                  Functions::define<"MySQLDatabaseConnector.connect">(f, ns);
                                  Functions::define<"MySQLDatabaseConnector.getdbinstance">(f, ns);
                                  f.at(100);
                              });
        set_global(st, s(S::MySQLDatabaseConnector), cls.get());
    }
}

}  // namespace

PyMODINIT_FUNC PyInit_base() { return module_definition<g_state>(); }
