/*
 * Holds the language rows and finds one by key, by file name or by interpreter line. Lookups hand
 * out references into one constant array that lives as long as the program, and row 0 doubles as
 * the answer for "not found", recognised by its address. DetectLanguage tries its sources in a
 * fixed order and goes on while the answer is row 0. Ids and aliases must be written in lower
 * case, because only the key is lowered before the comparison, and row order decides when two rows
 * share a name.
 */
#include "editor/domain/languages.h"

#include <string>
#include <vector>

namespace editor::domain {
namespace {

// TOML and Dart have no lexer of their own in the styled text control used
// here: TOML is coloured by the properties lexer and Dart by the C family's.
constexpr Language kLanguages[] = {
    {"plain", "Plain text", "text txt log", kPlainText,
     "",
     ""},
    {"python", "Python", "py pyw pyi python3", kPython,
     "False None True and as assert async await break class continue def del elif else except finally "
         "for from global if import in is lambda match case nonlocal not or pass raise return try while "
         "with yield",
     "bool bytes bytearray dict float frozenset int list object range set str tuple type Exception "
         "ValueError TypeError len print enumerate zip open super property staticmethod classmethod"},
    {"javascript", "JavaScript", "js jsx mjs cjs", kCpp,
     "async await break case catch class const continue debugger default delete do else export "
         "extends false finally for from function get if import in instanceof let new null of return set "
         "static super switch this throw true try typeof undefined var void while with yield",
     "Array ArrayBuffer BigInt Boolean Date Error Function JSON Map Math Number Object Promise Proxy "
         "Reflect RegExp Set String Symbol WeakMap WeakSet console"},
    {"typescript", "TypeScript", "ts tsx mts cts", kCpp,
     "abstract any as asserts async await boolean break case catch class const constructor continue "
         "debugger declare default delete do else enum export extends false finally for from function get "
         "if implements import in infer instanceof interface is keyof let namespace never new null number "
         "object of override private protected public readonly require return satisfies set static string "
         "super switch symbol this throw true try type typeof undefined unique unknown var void while "
         "with yield",
     "Array Boolean Date Error Map Number Object Promise Readonly Record RegExp Set String Partial "
         "Pick Omit Required"},
    {"c", "C", "h", kCpp,
     "alignas alignof auto bool break case char const constexpr continue default do double else enum "
         "extern false float for goto if inline int long nullptr register restrict return short signed "
         "sizeof static static_assert struct switch thread_local true typedef typeof typeof_unqual union "
         "unsigned void volatile while _Alignas _Alignof _Atomic _BitInt _Bool _Complex _Generic "
         "_Imaginary _Noreturn _Static_assert _Thread_local",
     "size_t ptrdiff_t int8_t int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t FILE"},
    {"cpp", "C++", "c++ cc cxx hpp hh hxx h++ ipp inl tpp ixx cppm", kCpp,
     "alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t "
         "char32_t class compl concept const consteval constexpr constinit const_cast continue co_await "
         "co_return co_yield decltype default delete do double dynamic_cast else enum explicit export "
         "extern false float for friend goto if import inline int long module mutable namespace new "
         "noexcept not not_eq nullptr operator or or_eq override final private protected public register "
         "reinterpret_cast requires return short signed sizeof static static_assert static_cast struct "
         "switch template this thread_local throw true try typedef typeid typename union unsigned using "
         "virtual void volatile wchar_t while xor xor_eq",
     "std string string_view vector map unordered_map set unordered_set array size_t shared_ptr "
         "unique_ptr weak_ptr optional variant tuple pair span expected"},
    {"objective-c", "Objective-C", "m mm objc objective-c++", kCpp,
     "auto bool break case catch char class const continue default do double else enum explicit "
         "extern false float for id if import inline int interface implementation end long namespace new "
         "nil nonatomic noexcept nullptr operator private property protected protocol public readonly "
         "readwrite retain return self short signed sizeof static struct super switch template this throw "
         "true try typedef typename union unsigned using virtual void volatile while strong weak "
         "synthesize dynamic selector synchronized autoreleasepool @interface @implementation @end "
         "@protocol @property @synthesize @dynamic @selector @synchronized @autoreleasepool @encode @try "
         "@catch @finally @throw @import @available",
     "BOOL NSInteger NSUInteger NSString NSObject NSArray NSDictionary NSSet"},
    {"java", "Java", "", kCpp,
     "abstract assert boolean break byte case catch char class const continue default do double else "
         "enum exports extends final finally float for goto if implements import instanceof int interface "
         "long module native new non-sealed null open opens package permits private protected provides "
         "public record requires return sealed short static strictfp super switch synchronized this throw "
         "throws to transient transitive try uses var void volatile while with yield true false",
     "String Object Boolean Integer Long Double Float Character Byte Short List ArrayList Map HashMap "
         "Set Optional Stream Exception"},
    {"csharp", "C#", "cs csx c#", kCpp,
     "abstract as async await base bool break byte case catch char checked class const continue "
         "decimal default delegate do double else enum event explicit extern false file finally fixed "
         "float for foreach global goto if implicit in init int interface internal is lock long namespace "
         "new not null object operator or out override params partial private protected public readonly "
         "record ref required return sbyte scoped sealed short sizeof stackalloc static string struct "
         "switch this throw true try typeof uint ulong unchecked unmanaged unsafe ushort using value var "
         "virtual void volatile when where while with yield",
     "Action DateTime Dictionary Enumerable Exception Func Guid IEnumerable IList List Nullable Span "
         "Task ValueTask"},
    {"go", "Go", "golang", kCpp,
     "break case chan const continue default defer else fallthrough for func go goto if import "
         "interface map package range return select struct switch type var true false nil iota",
     "any bool byte comparable complex64 complex128 error float32 float64 int int8 int16 int32 int64 "
         "rune string uint uint8 uint16 uint32 uint64 uintptr append cap close copy delete len make new "
         "panic print println recover"},
    {"rust", "Rust", "rs", kRust,
     "as async await break const continue crate dyn else enum extern false fn for if impl in let loop "
         "match mod move mut pub ref return self Self static struct super trait true type unsafe use "
         "where while yield abstract become box do final macro override priv typeof unsized virtual try "
         "union gen",
     "bool char str i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 String Vec Option "
         "Result Some None Ok Err"},
    {"kotlin", "Kotlin", "kt kts", kCpp,
     "abstract actual annotation as break by catch class companion const constructor continue "
         "crossinline data delegate do dynamic else enum expect external false field file final finally "
         "for fun get if import in infix init inline inner interface internal is lateinit noinline null "
         "object open operator out override package param private property protected public receiver "
         "reified return sealed set setparam super suspend tailrec this throw true try typealias typeof "
         "val value var vararg when where while",
     "Any Boolean Byte Char Double Float Int Long Nothing Short String Unit List MutableList Map "
         "MutableMap Set Array"},
    {"swift", "Swift", "", kCpp,
     "actor any as associatedtype async await borrowing break case catch class consuming continue "
         "convenience copy default defer deinit didSet distributed do dynamic each else enum extension "
         "fallthrough false fileprivate final for func get guard if import in indirect infix init inout "
         "internal is isolated lazy let macro mutating nil nonisolated nonmutating open operator optional "
         "override package postfix precedencegroup prefix private protocol public repeat required "
         "rethrows return self Self set some static struct subscript super switch throw throws true try "
         "typealias unowned var weak where while willSet",
     "Any AnyObject Array Bool Character Dictionary Double Error Float Int Int8 Int16 Int32 Int64 "
         "Never Optional Result Set String UInt UInt8 UInt16 UInt32 UInt64 Void"},
    {"dart", "Dart", "", kCpp,
     "abstract as assert async await base break case catch class const continue covariant default "
         "deferred do dynamic else enum export extends extension external factory false final finally for "
         "Function get hide if implements import in interface is late library mixin native new null of on "
         "operator part required rethrow return sealed set show static super switch sync this throw true "
         "try typedef var void when while with yield",
     "bool double int num Object String Symbol Type List Map Set Iterable Future Stream Never Null"},
    {"php", "PHP", "php3 php4 php5 php7 php8 phtml phar", kHtml,
     "abstract and array as bool break callable case catch class clone const continue declare default "
         "die do echo else elseif empty enddeclare endfor endforeach endif endswitch endwhile enum eval "
         "exit extends false final finally float fn for foreach from function global goto if implements "
         "include include_once instanceof insteadof int interface isset iterable list match mixed "
         "namespace never new null object or parent print private protected public readonly require "
         "require_once return self static string switch throw trait true try unset use var void while xor "
         "yield",
     ""},
    {"ruby", "Ruby", "rb rbw rake gemspec gemfile rakefile", kRuby,
     "BEGIN END alias and begin break case class def defined do else elsif end ensure false for if in "
         "module next nil not or redo rescue retry return self super then true undef unless until when "
         "while yield __FILE__ __LINE__ __ENCODING__",
     ""},
    {"sql", "SQL", "ddl dml", kSql,
     "add all alter and any as asc authorization begin between by call cascade case cast check column "
         "commit constraint create cross current_date current_time current_timestamp database default "
         "delete desc distinct drop else end escape except exists explain false fetch filter foreign from "
         "full function grant group having if ilike in index inner insert intersect into is join key "
         "lateral left like limit materialized merge natural not null offset on only or order outer over "
         "partition primary procedure recursive references returning revoke right rollback row rows "
         "schema select sequence set table then transaction trigger true truncate union unique update "
         "using values view when where window with",
     "bigint binary bit blob boolean char date decimal double float int integer interval json jsonb "
         "numeric real serial smallint text time timestamp uuid varchar"},
    {"html", "HTML", "htm xhtml", kHtml,
     "",
     ""},
    {"xml", "XML", "xsd xsl xslt svg plist xaml csproj fsproj vbproj props targets", kXml,
     "",
     ""},
    {"css", "CSS", "", kCss,
     "",
     ""},
    {"scss", "SCSS", "", kCss,
     "",
     ""},
    {"less", "Less", "", kCss,
     "",
     ""},
    {"shell", "Shell", "sh bash zsh ksh bashrc zshrc .bashrc .zshrc .bash_profile .zprofile .profile", kBash,
     "if then else elif fi case esac for while do done in function select until return export local "
         "readonly declare set unset echo cd source alias break continue eval exec exit printf read shift "
         "test trap typeset ulimit umask unalias wait",
     ""},
    {"powershell", "PowerShell", "ps1 psm1 psd1 pwsh", kPowerShell,
     "begin break catch class clean continue data define do dynamicparam else elseif end enum exit "
         "filter finally for foreach from function if in inlinescript parallel param process return "
         "sequence switch throw trap try until using var while workflow",
     ""},
    {"lua", "Lua", "", kLua,
     "and break do else elseif end false for function goto if in local nil not or repeat return then "
         "true until while",
     "assert collectgarbage dofile error getmetatable ipairs load loadfile next pairs pcall print "
         "rawequal rawget rawlen rawset require select setmetatable tonumber tostring type xpcall "
         "coroutine debug io math os package string table utf8"},
    {"r", "R", "rscript rprofile .rprofile", kR,
     "if else repeat while function for in next break TRUE FALSE NULL Inf NaN NA NA_integer_ NA_real_ "
         "NA_complex_ NA_character_",
     "c data.frame list matrix array factor library require source print length seq rep sum mean "
         "median min max paste apply lapply sapply read.csv"},
    {"perl", "Perl", "pl pm t perl5", kPerl,
     "BEGIN CHECK END INIT UNITCHECK and bless break caller chomp chop close cmp continue dbmclose "
         "dbmopen defined delete die do dump each else elsif endgrent eof eq eval exec exists exit exp fc "
         "for foreach format given goto grep gt if index keys last lc le length local lt m map my ne next "
         "no not open or our package pop pos print printf push q qq qr qw qx rand read redo ref require "
         "return reverse rindex s say scalar select shift sort splice split sprintf state strict sub "
         "substr switch time tr truncate uc undef unless unlink unshift until use utf8 values warn when "
         "while x xor y",
     ""},
    {"json", "JSON", "ipynb pipfile.lock", kJson,
     "true false null",
     ""},
    {"jsonc", "JSON with comments", "tsconfig.json jsconfig.json", kJson,
     "true false null",
     ""},
    {"yaml", "YAML", "yml", kYaml,
     "true false null True False Null TRUE FALSE NULL yes no on off",
     ""},
    {"toml", "TOML", "cargo.lock poetry.lock uv.lock pipfile", kProperties,
     "true false inf nan",
     ""},
    {"markdown", "Markdown", "md markdown mdown mkd", kMarkdown,
     "",
     ""},
    {"cmake", "CMake", "cmakelists.txt", kCMake,
     "add_compile_definitions add_compile_options add_custom_command add_custom_target "
         "add_definitions add_dependencies add_executable add_library add_link_options add_subdirectory "
         "add_test aux_source_directory break cmake_minimum_required cmake_parse_arguments configure_file "
         "continue else elseif enable_language enable_testing endforeach endfunction endif endmacro "
         "endwhile execute_process file find_file find_library find_package find_path find_program "
         "foreach function get_filename_component get_property if include include_directories install "
         "link_directories list macro mark_as_advanced math message option project return set "
         "set_property set_target_properties string target_compile_definitions target_compile_features "
         "target_compile_options target_include_directories target_link_libraries target_link_options "
         "target_sources unset while",
     "PUBLIC PRIVATE INTERFACE REQUIRED QUIET COMPONENTS CONFIG MODULE STATIC SHARED IMPORTED ALIAS "
         "CACHE BOOL STRING PATH FILEPATH INTERNAL FORCE ON OFF TRUE FALSE"},
    {"makefile", "Makefile", "make mk mak gnumakefile", kMakefile,
     "",
     ""},
    {"ini", "INI", "cfg conf properties editorconfig .editorconfig gitconfig .gitconfig env .env", kProperties,
     "",
     ""},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Lowers only A to Z and leaves other bytes alone, so a multi-byte UTF-8 character in a file name
// is never altered. "README.MD" becomes "readme.md", while an accented capital keeps its case.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Gives FindLanguage its comparison form: " PY " becomes "py". White space inside the key stays. A
// key of nothing but white space leaves begin equal to end and yields an empty string, which
// FindLanguage has to treat apart.
std::string LowerTrimmed(std::string_view key) {
    size_t begin = 0, end = key.size();
    while (begin < end && IsSpace(key[begin])) ++begin;
    while (end > begin && IsSpace(key[end - 1])) --end;
    return Lower(key.substr(begin, end - begin));
}

// The result is a view into `path`, valid only as long as the caller's characters. A path that
// ends in a slash gives an empty name, which no row matches. FromInterpreterLine uses it too, to
// turn "/usr/bin/perl" into "perl".
std::string_view FileName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last dot of a file name; none when the only dot starts
// the name (".env").
std::string_view Extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A name such as ".bashrc" therefore has no extension and has to be found by its full name,
    // which is why the table lists it with its dot.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Every fallback relies on plain text being the first row; moving it would change both the answer
// for unknown files and what IsPlain recognises.
const Language& Plain() { return kLanguages[0]; }
// Compares addresses, not ids, so it works only for a reference into kLanguages. A copied Language
// would never count as plain, so callers here bind results with const Language&.
bool IsPlain(const Language& language) { return &language == &Plain(); }

// Exact match on the id alone: no trimming, no change of case, no aliases. An unknown id gives
// plain text rather than an error, so renaming an id in the table means changing the calls that
// name it.
const Language& ById(std::string_view id) {
    for (const Language& language : kLanguages)
        if (id == language.id) return language;
    return Plain();
}

// Splits the line into words, takes the program name from the first one, or from a later one when
// the first is env, and maps that name to a row. For "#!/usr/bin/env -S LANG=C python3 -u" the
// search passes over "-S" and "LANG=C", stops at "python3" and gives the Python row. The words are
// views into `line`, but the result refers to the table.
const Language& FromInterpreterLine(std::string_view line) {
    std::vector<std::string_view> tokens;
    // Starts behind "#!", which the caller has checked. A line of just these two characters skips
    // the loop and leaves no tokens.
    size_t i = 2;
    // Carriage return and newline count as separators, so "#!/bin/sh\r" from a file with CRLF line
    // ends gives "/bin/sh", not a name with a stray "\r" that would match nothing.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        const size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        // Trailing white space brings the loop here with start equal to the size. Without the test
        // an empty token would be stored, and front() below needs at least one character.
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    if (tokens.empty()) return Plain();
    std::string_view prog = FileName(tokens[0]);
    if (prog == "env") {
        std::string_view chosen = prog;
        bool found = false;
        for (size_t t = 1; t < tokens.size() && !found; ++t) {
            chosen = tokens[t];
            // env takes options and NAME=value settings before the program, so words that start
            // with "-" or contain "=" are passed over. The first other word is taken as the
            // program, and the words after it are not looked at.
            found = chosen.front() != '-' && chosen.find('=') == std::string_view::npos;
        }
        prog = FileName(chosen);
    }
    // A prefix test, so versioned names such as "python3.12" match, which the table does not list.
    // For a name shorter than six characters substr() just returns the whole name.
    if (prog.substr(0, 6) == "python") return ById("python");
    if (prog == "node" || prog == "nodejs" || prog == "bun" || prog == "deno") return ById("javascript");
    // A fixed list stands before FindLanguage because the table also holds extensions and file
    // names. A bare "#!/usr/bin/env" leaves "env", an alias of the INI row, and would be coloured
    // as INI without it. The comparison keeps letter case: "Rscript" passes as written and
    // FindLanguage lowers it to the alias "rscript".
    for (std::string_view known : {"ruby", "perl", "php", "lua", "Rscript", "sh", "bash", "zsh", "ksh", "pwsh"})
        if (prog == known) return FindLanguage(prog);
    return Plain();
}

}  // namespace

// The span refers to the constant array itself, so the rows never expire, and the order callers
// see is the order FindLanguage searches.
std::span<const Language> Languages() { return kLanguages; }

// Tests the id and then the aliases of a row before moving to the next, so an alias in an early
// row beats an id in a later one. "H" is lowered to "h" and gives the C row.
const Language& FindLanguage(std::string_view key) {
    const std::string k = LowerTrimmed(key);
    // The blanks on both sides make the search match whole words in the space-separated list.
    // Without them the extension of "main.s" would be found inside "js" and give JavaScript. The
    // list gets the same blanks below, so its first and last words match too.
    const std::string padded = " " + k + " ";
    for (const Language& language : kLanguages) {
        if (k == language.id) return language;
        // An empty key makes `padded` two blanks, and so does a row without aliases. Without the
        // first test a name with no extension would come out as Java, the first such row.
        if (!k.empty() && (" " + std::string(language.aliases) + " ").find(padded) != std::string::npos)
            return language;
    }
    return Plain();
}

// Each step runs only when those before it gave nothing better than plain text: full name, the
// tsconfig rule, extension, the ".env." rule, then the first line. "CMakeLists.txt" shows why the
// full name leads: its extension alone would say plain text.
const Language& DetectLanguage(std::string_view path, std::string_view firstLine) {
    const std::string_view name = FileName(path);
    // Names without an extension can match here: "Makefile" equals an id once lowered, and
    // ".zshrc" is an alias. It also settles names whose extension no row lists, such as
    // "Cargo.lock" (TOML) and "Pipfile.lock" (JSON).
    if (const Language& byName = FindLanguage(name); !IsPlain(byName)) return byName;
    const std::string lowerName = Lower(name);
    const std::string extension = Lower(Extension(name));
    // Catches variants such as "tsconfig.build.json", whose full name is in no row. It must come
    // before the extension lookup, which would settle on the JSON row. "tsconfig.json" itself has
    // already left through its alias.
    if (lowerName.rfind("tsconfig.", 0) == 0 && extension == "json") return ById("jsonc");
    // An extension of the plain row, such as "txt", does not end the search: "run.txt" with
    // "#!/bin/sh" as its first line goes on and comes out as Shell.
    if (const Language& byExtension = FindLanguage(Extension(name)); !IsPlain(byExtension)) return byExtension;
    // ".env.local" has the extension "local", which no row lists, so the prefix decides. Coming
    // after the extension lookup, it leaves ".env.json" to the JSON row.
    if (lowerName.rfind(".env.", 0) == 0) return ById("ini");
    // The first line never overrides a row found by name: "tool.py" stays Python whatever it
    // starts with. An empty first line gives an empty substr() and falls through to plain text.
    if (firstLine.substr(0, 2) == "#!") return FromInterpreterLine(firstLine);
    return Plain();
}

}  // namespace editor::domain
