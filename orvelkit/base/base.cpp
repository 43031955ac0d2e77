// orvelkit.base: the MySQL connector. MySQLDatabaseConnector keeps four credentials, connects
// through SQLAlchemy and PyMySQL, holds the connection as a llama_index SQLDatabase and reports
// outcomes in a status dict instead of raising. Each function's body stands beside its record;
// the module's statements close the file. Includes only the frame, the connection URL work, this
// module's own headers and the standard library.
#include "base/state.h"
#include "frame/names.h"

#include <cstddef>
#include <utility>

namespace orvelkit::base {

// All but the entry is this file's own: with the state and the bodies out of every other file's
// reach, the compiler keeps the call path as short as it can.
namespace {

void make_tuples(ModuleState& base) {
    State& st = static_cast<State&>(base);
    keep(st.fresh_status,
         new_dict({{st.s("connected"_n), Py_False}, {st.s("message"_n), Py_None}}));
}

void run_statements(Cursor& f);

// No cached builtins: `str` is looked up at each use like any global.
constexpr ModuleDescriptor descriptor{
    .names = module_names<"base">,
    .strings = rows_of<names>,
    .hooks = {.make_tuples = make_tuples, .run_statements = run_statements},
};

State g_state{descriptor};

using Functions = Definitions<descriptor, g_state>;

// ---- helpers shared by connect and getdbinstance ----------------------------------------------

// True when a credential is missing. `None == value` with None on the left: NoneType declines,
// so the value's own reflected __eq__ decides. The first missing one ends the check; later
// credentials are not read.
bool credential_missing(const State& st, PyObject* self) {
    for (Name name : {"db_user"_n, "db_password"_n, "db_host"_n, "db_name"_n}) {
        Ref value = attr(self, st.s(name));
        if (none_equals(value)) return true;
    }
    return false;
}

// "mysql+pymysql://user:password@host/name", each attribute read afresh in that order. Host and
// database name go in as formatted: the host carries the port ("127.0.0.1:3306"). A URL that
// would not read back as exactly these is refused before anything can connect with it.
Ref connection_url(const State& st, PyObject* self) {
    Ref user = format_empty(st, attr(self, st.s("db_user"_n)));
    Ref password = format_empty(st, attr(self, st.s("db_password"_n)));
    Ref host = format_empty(st, attr(self, st.s("db_host"_n)));
    Ref name = format_empty(st, attr(self, st.s("db_name"_n)));
    Ref url = st.urls.build(user.get(), password.get(), host.get(), name.get());
    return url;
}

// self.connection_status[key] = value, on whatever object the attribute holds now.
void set_status(const State& st, PyObject* self, Name key, PyObject* value) {
    Ref status = attr(self, st.s("connection_status"_n));
    set_item(status, st.s(key), value);
}

// ---- MySQLDatabaseConnector.__init__ ------------------------------------------------------------

Ref init_body(Cursor& f, Args<"self"_n, "db_user"_n, "db_password"_n, "db_host"_n, "db_name"_n> a) {
    const State& st = g_state;
    auto s = [&](Name r) { return st.s(r); };
    PyObject* self = a.get<"self"_n>();
    f.at(line::init::set_db_user);
    set_attr(self, s("db_user"_n), a.get<"db_user"_n>());
    f.at(line::init::set_db_password);
    set_attr(self, s("db_password"_n), a.get<"db_password"_n>());
    f.at(line::init::set_db_host);
    set_attr(self, s("db_host"_n), a.get<"db_host"_n>());
    f.at(line::init::set_db_name);
    set_attr(self, s("db_name"_n), a.get<"db_name"_n>());
    f.at(line::init::set_db);
    set_attr(self, s("db"_n), Py_None);
    f.at(line::init::set_connection_status);
    set_attr(self, s("connection_status"_n), check(PyDict_Copy(st.fresh_status)));
    return Ref::borrow(Py_None);
}

constexpr FunctionRecord connector_init{
    .qualname = "MySQLDatabaseConnector.__init__",
    .line = line::init::def,
    .defaults = {py_none, py_none, py_none, py_none},
    .body = body_of<init_body>,
};

// ---- MySQLDatabaseConnector.connect -------------------------------------------------------------

Ref connect_body(Cursor& f, Args<"self"_n> a) {
    const State& st = g_state;
    auto s = [&](Name r) { return st.s(r); };
    auto g = [&](Name r) { return global(st, r); };
    PyObject* self = a.get<"self"_n>();

    f.at(line::connect::check_credentials);
    if (credential_missing(st, self)) {
        // A refused attempt is a failed one: the status must not keep saying "connected".
        f.at(line::connect::report_missing);
        set_status(st, self, "connected"_n, Py_False);
        set_status(st, self, "message"_n, s("credentials_missing"_n));
        f.at(line::connect::return_missing);
        return attr(self, s("connection_status"_n));
    }
    try_except(
        f,
        [&] {
            f.at(line::connect::build_url);
            Ref uri = connection_url(st, self);
            f.at(line::connect::create_engine);
            Ref db_engine = call(g("create_engine"_n), {uri});
            f.at(line::connect::make_database);
            set_attr(self, s("db"_n), call(g("SQLDatabase"_n), {db_engine}));
            f.at(line::connect::report_connected);
            set_status(st, self, "connected"_n, Py_True);
            f.at(line::connect::report_success);
            set_status(st, self, "message"_n, s("connection_successful"_n));
        },
        line::connect::except_error,
        [&](ExceptHandler& handler) {
            PyObject* e = handler.value();
            // The latest attempt failed, whatever an earlier one achieved; `db` keeps its object.
            f.at(line::connect::report_error);
            set_status(st, self, "connected"_n, Py_False);
            set_status(st, self, "message"_n, call(g("str"_n), {e}).get());
        });
    f.at(line::connect::return_status);
    return attr(self, s("connection_status"_n));
}

constexpr FunctionRecord connector_connect{
    .qualname = "MySQLDatabaseConnector.connect",
    .line = line::connect::def,
    .locals = {"uri"_n, "db_engine"_n, "e"_n},
    .body = body_of<connect_body>,
};

// ---- MySQLDatabaseConnector.getdbinstance -------------------------------------------------------

Ref getdbinstance_body(Cursor& f, Args<"self"_n> a) {
    const State& st = g_state;
    auto s = [&](Name r) { return st.s(r); };
    auto g = [&](Name r) { return global(st, r); };
    PyObject* self = a.get<"self"_n>();

    f.at(line::getdbinstance::check_credentials);
    if (credential_missing(st, self)) {
        f.at(line::getdbinstance::report_missing);
        set_status(st, self, "message"_n, s("credentials_missing"_n));
        f.at(line::getdbinstance::return_missing);
        return attr(self, s("connection_status"_n));
    }
    Ref present;  // `self.db` as its read found it, when nothing ran after that read
    try_except(
        f,
        [&] {
            // Identity with None, not truth: a present object that tests false is handed out as is.
            f.at(line::getdbinstance::read_db);
            Ref db = attr(self, s("db"_n));
            if (db.get() != Py_None) {
                present = std::move(db);
            } else {
                f.at(line::getdbinstance::build_url);
                Ref uri = connection_url(st, self);
                f.at(line::getdbinstance::create_engine);
                Ref db_engine = call(g("create_engine"_n), {uri});
                f.at(line::getdbinstance::make_database);
                set_attr(self, s("db"_n), call(g("SQLDatabase"_n), {db_engine}));
            }
        },
        line::getdbinstance::except_error,
        [&](ExceptHandler& handler) {
            PyObject* e = handler.value();
            f.at(line::getdbinstance::report_error);
            set_status(st, self, "message"_n, call(g("str"_n), {e}).get());
        });
    f.at(line::getdbinstance::return_db);
    if (present) return attr_again(self, s("db"_n), std::move(present));
    return attr(self, s("db"_n));
}

constexpr FunctionRecord connector_getdbinstance{
    .qualname = "MySQLDatabaseConnector.getdbinstance",
    .line = line::getdbinstance::def,
    .locals = {"uri"_n, "db_engine"_n, "e"_n},
    .body = body_of<getdbinstance_body>,
};

// ---- module statements ------------------------------------------------------------------------

// True when the pending error is the ModuleNotFoundError for "llama_index.indices" exactly: the
// package llama_index was found (the import system imports it before any submodule) but holds
// nothing of the layout before 0.10, which kept everything at the top; from 0.10 on it all lives
// under llama_index.core. A missing llama_index, or a fault inside an installed 0.9 (a dependency
// it cannot import, a deeper submodule gone), names another module and is not taken for the move.
// Runs no Python code: `name` is read from the exception's own field, and the error stays pending.
bool pending_is_core_layout(const State& st) noexcept {
    return pending_module_not_found({st.s("indices_module"_n)});
}

void run_statements(Cursor& f) {
    State& st = g_state;
    auto s = [&](Name r) { return st.s(r); };

    f.at(line::import_create_engine);
    import_from(st, s("sqlalchemy"_n), {s("create_engine"_n)});
    f.at(line::import_os);
    set_global(st, s("os"_n), import_module(st, s("os"_n)));
    // The encoder of user names and passwords and the URL parser that proves a URL reads back as
    // given, held in the state rather than bound as globals.
    st.urls.load(st, PyExc_ValueError);
    f.at(line::import_create_engine_again);
    import_from(st, s("sqlalchemy"_n), {s("create_engine"_n)});
    // The first llama_index import tells which layout is installed; each later statement keeps
    // its line in either. Where neither layout is there, the error of the newer one is raised
    // with the older one's as its context, so both places that were looked in are shown.
    bool core_layout = false;
    f.at(line::import_query_engine);
    try_except(
        f, [&] { import_from(st, s("sql_query_module"_n), {s("NLSQLTableQueryEngine"_n)}); },
        line::import_query_engine,
        [&](ExceptHandler&) {
            import_from(st, s("core_query_engine_module"_n), {s("NLSQLTableQueryEngine"_n)});
            core_layout = true;
        },
        [&] { return pending_is_core_layout(st); });
    const Name package = core_layout ? "llama_index_core"_n : "llama_index"_n;
    f.at(line::import_sql_database);
    import_from(st, s(package), {s("SQLDatabase"_n)});
    f.at(line::import_openai);
    import_from(st, s(core_layout ? "llms_openai_module"_n : "llama_index_llms"_n),
                {s("OpenAI"_n)});
    f.at(line::import_service_context);
    import_from(st, s(package), {s("SQLDatabase"_n), s("ServiceContext"_n)});

    plain_class_statement(
        f, st, s("MySQLDatabaseConnector"_n), line::class_connector, [&](PyObject* ns) {
            Functions::define<connector_init, connector_connect, connector_getdbinstance>(f, ns);
        });
}

}  // namespace

// The module's entry: C linkage, and the only symbol the library exports.
PyMODINIT_FUNC PyInit_base() { return module_definition<g_state>(); }

}  // namespace orvelkit::base
