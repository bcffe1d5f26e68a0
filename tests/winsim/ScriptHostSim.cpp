/*
 * Runs a small part of VBScript, enough for scripts that create shortcuts, and reports errors in
 * the style of the Windows command line script host. RunScriptHost reads the options and the file,
 * DecodeScript turns the bytes into text, Compile sends each line through Tokenize and Parser into
 * a flat list of statements, and Interpreter::Run carries them out in order. The whole script is
 * compiled before its first statement runs, so a syntax error leaves nothing written. A shortcut
 * is an object in memory, shared by the variables that refer to it, until its Save writes a text
 * file. The first failure fills one ScriptError and ends the run.
 */
#include "winsim/ScriptHostSim.h"

#include "engine/win/WinPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextCodec>

#include <map>
#include <memory>
#include <vector>

namespace {

// VBScript ignores letter case in names, so keywords, variables and members are compared in this
// form. The keys of m_variables and of Object::properties are stored folded and must be looked up
// folded.
QString Fold(const QString& s) { return s.toCaseFolded(); }

// ---- Lexer

enum class Tok { Ident, String, Number, Dot, LParen, RParen, Comma, Equals, Amp, Colon };

struct Token {
    // For a String, text is the content without the outer quotes and with doubled quotes reduced
    // to one.
    Tok type;
    QString text;
    int column;   // 1-based
};

struct ScriptError {
    int line = 0;
    int column = 0;
    QString kind;   // "compilation error", "runtime error", or empty for the simulation's own
    QString message;
};

// Names are limited to ASCII, so an accented letter outside a string or comment is an invalid
// character. An underscore may appear inside a name but not begin one.
bool IsIdentStart(QChar c) { return c.unicode() < 128 && c.isLetter(); }
bool IsIdentChar(QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_')); }

// Splits one line, which is enough because neither strings nor comments run past its end. On
// failure the tokens found so far stay in the vector, and the caller must not use them.
bool Tokenize(const QString& line, int lineNo, std::vector<Token>* tokens, ScriptError* error)
{
    int i = 0;
    const int n = line.size();
    while (i < n) {
        const QChar c = line[i];
        const int column = i + 1;
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            ++i;
        } else if (c == QLatin1Char('\'')) {
            // An apostrophe inside a string does not get here, because the string branch below
            // reads through to the closing quote.
            break;
        } else if (IsIdentStart(c)) {
            int j = i;
            while (j < n && IsIdentChar(line[j]))
                ++j;
            const QString word = line.mid(i, j - i);
            // Compared as a whole word, so "remove" stays an ordinary name. The rest of the line
            // is dropped wherever the word stands, also after a colon.
            if (Fold(word) == QLatin1String("rem"))
                break;
            tokens->push_back({Tok::Ident, word, column});
            i = j;
        } else if (c.unicode() < 128 && c.isDigit()) {
            int j = i;
            while (j < n && line[j].unicode() < 128 && line[j].isDigit())
                ++j;
            // A number is a run of digits and is kept as text. "1.5" becomes a number, a dot and a
            // number, which the parser then refuses; a minus sign is an invalid character.
            tokens->push_back({Tok::Number, line.mid(i, j - i), column});
            i = j;
        } else if (c == QLatin1Char('"')) {
            QString text;
            int j = i + 1;
            for (;;) {
                // The error names the column of the opening quote, not the end of the line.
                if (j >= n) {
                    *error = {lineNo, column, QStringLiteral("compilation error"),
                              QStringLiteral("Unterminated string constant")};
                    return false;
                }
                if (line[j] == QLatin1Char('"')) {
                    // Two quotes in a row stand for one and do not end the string: "a""b" gives
                    // a"b. Here j jumps over both, and the loop ends at the last quote, which has
                    // no partner.
                    if (j + 1 < n && line[j + 1] == QLatin1Char('"')) {
                        text += QLatin1Char('"');
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += line[j++];
            }
            tokens->push_back({Tok::String, text, column});
            i = j + 1;
        } else {
            static const std::map<QChar, Tok> punct = {
                {QLatin1Char('.'), Tok::Dot},    {QLatin1Char('('), Tok::LParen},
                {QLatin1Char(')'), Tok::RParen}, {QLatin1Char(','), Tok::Comma},
                {QLatin1Char('='), Tok::Equals}, {QLatin1Char('&'), Tok::Amp},
                {QLatin1Char(':'), Tok::Colon}};
            auto it = punct.find(c);
            // Characters outside the table end the compilation. Among them is the underscore as a
            // line continuation, so each statement has to fit on one line.
            if (it == punct.end()) {
                *error = {lineNo, column, QStringLiteral("compilation error"),
                          QStringLiteral("Invalid character")};
                return false;
            }
            tokens->push_back({it->second, QString(c), column});
            ++i;
        }
    }
    return true;
}

// ---- Parser

struct Expr {
    // Str also covers numbers, as their digits. Concat uses parts alone and has at least two of
    // them; Call keeps exactly one argument there, which Eval relies on when it takes
    // parts.front().
    enum Kind { Str, Var, Member, Call, Concat } kind = Str;
    QString text;     // literal, variable, object name
    QString member;   // Member, Call (object name empty for a plain function)
    std::vector<Expr> parts;
    int column = 0;
};

struct Stmt {
    enum Kind { Dim, OptionExplicit, Set, Assign, SetProperty, CallMethod } kind = Dim;
    // The variable that is assigned to or, for SetProperty and CallMethod, the one that holds the
    // object; member is then the name behind the dot. Dim uses names instead.
    QString target;
    QString member;
    QStringList names;
    Expr value;
    int line = 0;
    int column = 0;
};

// Reads one statement from its tokens and is made anew for the next. It keeps a reference to the
// token vector, which has to outlive it; m_pos is the next token to read.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, int line) : m_tokens(tokens), m_line(line) {}

    bool Statement(Stmt* stmt, ScriptError* error);

private:
    // Gives null past the last token, which Is and IsWord turn into false, so the look-ahead in
    // Statement needs no checks of length.
    const Token* Peek(int ahead = 0) const
    {
        const size_t i = m_pos + size_t(ahead);
        return i < m_tokens.size() ? &m_tokens[i] : nullptr;
    }
    bool Is(Tok type, int ahead = 0) const
    {
        const Token* t = Peek(ahead);
        return t && t->type == type;
    }
    // Only the token is folded, so word has to be passed in lower case.
    bool IsWord(const char* word, int ahead = 0) const
    {
        return Is(Tok::Ident, ahead) && Fold(Peek(ahead)->text) == QLatin1String(word);
    }
    // When the tokens have run out, the column after the start of the last one is used: for a lone
    // "Dim" in column 1 the missing name is reported in column 2.
    int Column() const { return Peek() ? Peek()->column : (m_tokens.empty() ? 1 : m_tokens.back().column + 1); }
    // Returns false so that callers can fail in one return statement. With unsupported set, the
    // kind stays empty, and RunScriptHost then words the message as a limit of the simulation and
    // not as a VBScript error.
    bool Fail(ScriptError* error, const QString& message, bool unsupported = false)
    {
        *error = {m_line, Column(), unsupported ? QString() : QStringLiteral("compilation error"), message};
        return false;
    }
    bool Expect(Tok type, const QString& what, ScriptError* error)
    {
        if (!Is(type))
            return Fail(error, QStringLiteral("Expected %1").arg(what));
        ++m_pos;
        return true;
    }
    bool Expression(Expr* expr, ScriptError* error);
    bool Primary(Expr* expr, ScriptError* error);
    // Each accepted form must use up its tokens; what is left over, such as a second operand
    // without "&", is an error.
    bool End(ScriptError* error)
    {
        return Peek() ? Fail(error, QStringLiteral("Expected end of statement")) : true;
    }

    const std::vector<Token>& m_tokens;
    size_t m_pos = 0;
    int m_line;
};

// Chooses the form by looking ahead before any token is taken. The keywords come first, so "set =
// 1" is read as a Set statement and fails for want of a name.
bool Parser::Statement(Stmt* stmt, ScriptError* error)
{
    stmt->line = m_line;
    stmt->column = Column();
    if (IsWord("dim")) {
        stmt->kind = Stmt::Dim;
        ++m_pos;
        for (;;) {
            if (!Is(Tok::Ident))
                return Fail(error, QStringLiteral("Expected identifier"));
            stmt->names << Peek()->text;
            ++m_pos;
            // A comma promises another name, so "Dim a," goes round the loop once more and fails
            // with "Expected identifier".
            if (!Is(Tok::Comma))
                return End(error);
            ++m_pos;
        }
    }
    // Both words are required, which leaves "option = 1" to be an ordinary assignment further
    // down.
    if (IsWord("option") && IsWord("explicit", 1)) {
        stmt->kind = Stmt::OptionExplicit;
        m_pos += 2;
        return End(error);
    }
    if (IsWord("set")) {
        stmt->kind = Stmt::Set;
        ++m_pos;
        if (!Is(Tok::Ident))
            return Fail(error, QStringLiteral("Expected identifier"));
        stmt->target = Peek()->text;
        ++m_pos;
        return Expect(Tok::Equals, QStringLiteral("'='"), error) && Expression(&stmt->value, error)
            && End(error);
    }
    if (Is(Tok::Ident) && Is(Tok::Equals, 1)) {
        stmt->kind = Stmt::Assign;
        stmt->target = Peek()->text;
        m_pos += 2;
        return Expression(&stmt->value, error) && End(error);
    }
    if (Is(Tok::Ident) && Is(Tok::Dot, 1) && Is(Tok::Ident, 2)) {
        stmt->target = Peek()->text;
        stmt->member = Peek(2)->text;
        m_pos += 3;
        if (Is(Tok::Equals)) {
            stmt->kind = Stmt::SetProperty;
            ++m_pos;
            return Expression(&stmt->value, error) && End(error);
        }
        stmt->kind = Stmt::CallMethod;
        // A method call is taken without arguments, as "x.Save" or "x.Save()". The size test makes
        // sure that the brackets end the statement; a call with arguments falls through to the
        // unsupported message.
        if (!Peek() || (Is(Tok::LParen) && Is(Tok::RParen, 1) && m_tokens.size() == m_pos + 2)) {
            m_pos = m_tokens.size();
            return true;
        }
    }
    // Going back to the first token makes Fail report the column where the statement begins.
    m_pos = 0;
    return Fail(error, QStringLiteral("statement not supported by the simulated script host"), true);
}

bool Parser::Expression(Expr* expr, ScriptError* error)
{
    Expr first;
    if (!Primary(&first, error))
        return false;
    // A single operand is passed on as it is, not as a Concat of one part. Evaluating a Concat
    // demands text, so wrapping it would make "Set b = a" fail with a type mismatch when a holds
    // an object.
    if (!Is(Tok::Amp)) {
        *expr = std::move(first);
        return true;
    }
    expr->kind = Expr::Concat;
    expr->column = first.column;
    expr->parts.push_back(std::move(first));
    while (Is(Tok::Amp)) {
        ++m_pos;
        Expr next;
        if (!Primary(&next, error))
            return false;
        expr->parts.push_back(std::move(next));
    }
    return true;
}

bool Parser::Primary(Expr* expr, ScriptError* error)
{
    const Token* t = Peek();
    if (!t)
        return Fail(error, QStringLiteral("Expected expression"));
    expr->column = t->column;
    if (t->type == Tok::String || t->type == Tok::Number) {
        expr->kind = Expr::Str;
        expr->text = t->text;
        ++m_pos;
        return true;
    }
    // Brackets leave no node of their own: the inner expression is written straight into expr.
    if (t->type == Tok::LParen) {
        ++m_pos;
        return Expression(expr, error) && Expect(Tok::RParen, QStringLiteral("')'"), error);
    }
    if (t->type != Tok::Ident)
        return Fail(error, QStringLiteral("Expected expression"));
    ++m_pos;
    expr->kind = Expr::Var;
    expr->text = t->text;
    if (Is(Tok::Dot)) {
        ++m_pos;
        if (!Is(Tok::Ident))
            return Fail(error, QStringLiteral("Expected identifier"));
        expr->kind = Expr::Member;
        expr->member = Peek()->text;
        ++m_pos;
    }
    if (Is(Tok::LParen)) {
        ++m_pos;
        // A name directly before a bracket is a plain function, so it moves to member and text is
        // left empty. CreateObject(x) gives "" and "CreateObject", shell.CreateShortcut(x) gives
        // "shell" and "CreateShortcut", and Eval can treat both as calls.
        if (expr->kind == Expr::Var) {
            expr->member = expr->text;
            expr->text.clear();
        }
        expr->kind = Expr::Call;
        Expr argument;
        // One argument is required: "f()" fails with "Expected expression" at the closing bracket,
        // and a comma after the first argument fails with "Expected ')'". A member chained behind
        // the call is not read either.
        if (!Expression(&argument, error))
            return false;
        expr->parts.push_back(std::move(argument));
        return Expect(Tok::RParen, QStringLiteral("')'"), error);
    }
    return true;
}

// ---- Interpreter

struct Object {
    // Host is the default, and Lookup relies on it when it makes the WScript object without
    // setting a type.
    enum Type { Host, Shell, Shortcut } type = Host;
    QString path;
    std::map<QString, QString> properties;   // by case-folded name
};

struct Value {
    enum Kind { Empty, Text, Obj } kind = Empty;
    QString text;
    // Copies of a Value share the object. After "Set b = a" a property set through b is seen
    // through a, as with object references in VBScript.
    std::shared_ptr<Object> object;
};

// The names a shortcut lets a script read and write, in lower case because members are folded
// before they are looked up here. FullName is missing, so it can be read, which Eval handles
// separately, but not set.
const QStringList& ShortcutProperties()
{
    static const QStringList names = {QStringLiteral("targetpath"), QStringLiteral("arguments"),
                                      QStringLiteral("workingdirectory"), QStringLiteral("description"),
                                      QStringLiteral("iconlocation")};
    return names;
}

class Interpreter {
public:
    // Stops at the first statement that fails. Shortcuts saved before that stay on disk.
    bool Run(const std::vector<Stmt>& program, ScriptError* error);

private:
    bool Fail(ScriptError* error, int line, int column, const QString& message)
    {
        *error = {line, column, QStringLiteral("runtime error"), message};
        return false;
    }
    bool Lookup(const QString& name, int line, int column, Value* value, ScriptError* error);
    bool Eval(const Expr& expr, int line, Value* value, ScriptError* error);
    bool EvalText(const Expr& expr, int line, QString* text, ScriptError* error);
    bool Store(const QString& name, Value value, int line, int column, ScriptError* error);
    bool Save(const Object& shortcut, int line, int column, ScriptError* error);

    std::map<QString, Value> m_variables;
    bool m_explicit = false;
};

// Script variables are searched before the built-in WScript, so a variable of that name hides it.
// An unknown name is an error under Option Explicit; otherwise it reads as an empty value, and no
// variable is created.
bool Interpreter::Lookup(const QString& name, int line, int column, Value* value, ScriptError* error)
{
    auto it = m_variables.find(Fold(name));
    if (it != m_variables.end()) {
        *value = it->second;
        return true;
    }
    if (Fold(name) == QLatin1String("wscript")) {
        value->kind = Value::Obj;
        // A new object each time makes no difference, because a Host object carries no state.
        value->object = std::make_shared<Object>();
        return true;
    }
    if (m_explicit)
        return Fail(error, line, column, QStringLiteral("Variable is undefined: '%1'").arg(name));
    *value = Value();
    return true;
}

bool Interpreter::Store(const QString& name, Value value, int line, int column, ScriptError* error)
{
    const QString key = Fold(name);
    // Under Option Explicit the key has to exist already, which a Dim that has run before ensures.
    // Without it the assignment creates the variable.
    if (m_explicit && !m_variables.count(key))
        return Fail(error, line, column, QStringLiteral("Variable is undefined: '%1'").arg(name));
    m_variables[key] = std::move(value);
    return true;
}

// An empty value counts as empty text, so a variable that was never set adds nothing to a
// concatenation; an object is a type mismatch.
bool Interpreter::EvalText(const Expr& expr, int line, QString* text, ScriptError* error)
{
    Value value;
    if (!Eval(expr, line, &value, error))
        return false;
    if (value.kind == Value::Obj)
        return Fail(error, line, expr.column, QStringLiteral("Type mismatch"));
    *text = value.text;
    return true;
}

bool Interpreter::Eval(const Expr& expr, int line, Value* value, ScriptError* error)
{
    switch (expr.kind) {
    case Expr::Str:
        value->kind = Value::Text;
        value->text = expr.text;
        return true;
    case Expr::Var:
        return Lookup(expr.text, line, expr.column, value, error);
    case Expr::Concat: {
        QString joined;
        // Parts are evaluated from left to right and joined as text, numbers too: "a" & 1 gives
        // "a1".
        for (const Expr& part : expr.parts) {
            QString text;
            if (!EvalText(part, line, &text, error))
                return false;
            joined += text;
        }
        value->kind = Value::Text;
        value->text = joined;
        return true;
    }
    case Expr::Member:
    case Expr::Call:
        break;
    }

    const QString member = Fold(expr.member);
    // Keeps the script's own spelling for the error message, since member is folded for the
    // comparisons.
    const QString shown = expr.text.isEmpty() ? expr.member : expr.text + QLatin1Char('.') + expr.member;
    std::shared_ptr<Object> object;
    if (!expr.text.isEmpty()) {
        Value owner;
        if (!Lookup(expr.text, line, expr.column, &owner, error))
            return false;
        if (owner.kind != Value::Obj)
            return Fail(error, line, expr.column, QStringLiteral("Object required: '%1'").arg(expr.text));
        object = owner.object;
    }
    QString argument;
    // The argument is evaluated before the method name is checked, so an error inside it is
    // reported ahead of an unknown method.
    if (expr.kind == Expr::Call && !EvalText(expr.parts.front(), line, &argument, error))
        return false;

    // No object means a plain function, so CreateObject(x) and WScript.CreateObject(x) take the
    // same way.
    const bool host = !object || object->type == Object::Host;
    if (expr.kind == Expr::Call && host && member == QLatin1String("createobject")) {
        if (Fold(argument) != QLatin1String("wscript.shell"))
            return Fail(error, line, expr.column,
                        QStringLiteral("ActiveX component can't create object: '%1'").arg(argument));
        value->kind = Value::Obj;
        value->object = std::make_shared<Object>();
        value->object->type = Object::Shell;
        return true;
    }
    if (object && object->type == Object::Shell && expr.kind == Expr::Call) {
        value->kind = Value::Text;
        if (member == QLatin1String("createshortcut")) {
            // Only the ending is checked here. The object is created in memory, and the disk is
            // not touched until its Save.
            if (!argument.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive)
                && !argument.endsWith(QLatin1String(".url"), Qt::CaseInsensitive))
                return Fail(error, line, expr.column,
                            QStringLiteral("The shortcut pathname must end with .lnk or .url."));
            value->kind = Value::Obj;
            value->object = std::make_shared<Object>();
            value->object->type = Object::Shortcut;
            value->object->path = argument;
            return true;
        }
        if (member == QLatin1String("specialfolders")) {
            // Only the desktop folder has a path; any other name gives empty text and no error.
            if (Fold(argument) == QLatin1String("desktop"))
                value->text = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
            return true;
        }
        if (member == QLatin1String("expandenvironmentstrings")) {
            value->text = ExpandEnvironmentReferences(argument);
            return true;
        }
    }
    if (object && object->type == Object::Shortcut && expr.kind == Expr::Member) {
        value->kind = Value::Text;
        if (member == QLatin1String("fullname")) {
            value->text = object->path;
            return true;
        }
        if (ShortcutProperties().contains(member)) {
            value->text = object->properties[member];
            return true;
        }
    }
    // Reached by whatever the branches above did not answer, such as an unknown member, a method
    // read without brackets or a property called like a function.
    return Fail(error, line, expr.column,
                QStringLiteral("Object doesn't support this property or method: '%1'").arg(shown));
}

// Writes the shortcut as lines of text under a "[Shortcut]" heading. Target and Icon are written
// even when they are empty; the other properties get a line only if the shortcut has an entry for
// them.
bool Interpreter::Save(const Object& shortcut, int line, int column, ScriptError* error)
{
    const QString local = QString::fromStdWString(WinPlatform::LocalPath(shortcut.path.toStdWString()));
    QString text = QStringLiteral("[Shortcut]\n");
    auto property = [&](const char* name) {
        auto it = shortcut.properties.find(QString::fromLatin1(name));
        return it == shortcut.properties.end() ? QString() : it->second;
    };
    text += QStringLiteral("Target=") + property("targetpath") + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + property("iconlocation") + QLatin1Char('\n');
    const std::pair<const char*, const char*> optional[] = {{"arguments", "Arguments"},
                                                           {"workingdirectory", "WorkingDirectory"},
                                                           {"description", "Description"}};
    for (const auto& entry : optional) {
        if (shortcut.properties.count(QString::fromLatin1(entry.first)))
            text += QString::fromLatin1(entry.second) + QLatin1Char('=') + property(entry.first)
                + QLatin1Char('\n');
    }
    QSaveFile file(local);
    // The tests run in this order and stop at the first failure: a missing folder is not created,
    // and a folder of the same name is not replaced. QSaveFile puts the new content in place only
    // at commit, so a failure before that leaves an existing file as it was.
    if (!QFileInfo(local).absoluteDir().exists() || QFileInfo(local).isDir()
        || !file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return Fail(error, line, column, QStringLiteral("Unable to save shortcut \"%1\".").arg(shortcut.path));
    return true;
}

bool Interpreter::Run(const std::vector<Stmt>& program, ScriptError* error)
{
    for (const Stmt& stmt : program) {
        Value value;
        switch (stmt.kind) {
        case Stmt::OptionExplicit:
            m_explicit = true;
            break;
        case Stmt::Dim:
            // emplace keeps a variable that already exists, so a second Dim of the same name does
            // not clear its value.
            for (const QString& name : stmt.names)
                m_variables.emplace(Fold(name), Value());
            break;
        case Stmt::Set:
            if (!Eval(stmt.value, stmt.line, &value, error))
                return false;
            // Set takes objects and nothing else, while the plain assignment below refuses them,
            // so a forgotten or superfluous Set is reported.
            if (value.kind != Value::Obj)
                return Fail(error, stmt.line, stmt.value.column, QStringLiteral("Object required"));
            if (!Store(stmt.target, value, stmt.line, stmt.column, error))
                return false;
            break;
        case Stmt::Assign:
            if (!Eval(stmt.value, stmt.line, &value, error))
                return false;
            if (value.kind == Value::Obj)
                return Fail(error, stmt.line, stmt.column,
                            QStringLiteral("Object doesn't support this property or method"));
            if (!Store(stmt.target, value, stmt.line, stmt.column, error))
                return false;
            break;
        case Stmt::SetProperty:
        case Stmt::CallMethod: {
            Value owner;
            if (!Lookup(stmt.target, stmt.line, stmt.column, &owner, error))
                return false;
            if (owner.kind != Value::Obj)
                return Fail(error, stmt.line, stmt.column,
                            QStringLiteral("Object required: '%1'").arg(stmt.target));
            // A reference to the shared object and not a copy, so a property set here is still
            // there when a later statement calls Save.
            Object& object = *owner.object;
            const QString member = Fold(stmt.member);
            const bool shortcut = object.type == Object::Shortcut;
            // The property name is tested before the value is evaluated, so an unknown property is
            // reported ahead of an error in the value.
            if (stmt.kind == Stmt::SetProperty && shortcut && ShortcutProperties().contains(member)) {
                QString text;
                if (!EvalText(stmt.value, stmt.line, &text, error))
                    return false;
                object.properties[member] = text;
                break;
            }
            if (stmt.kind == Stmt::CallMethod && shortcut && member == QLatin1String("save")) {
                if (!Save(object, stmt.line, stmt.column, error))
                    return false;
                break;
            }
            return Fail(error, stmt.line, stmt.column,
                        QStringLiteral("Object doesn't support this property or method: '%1.%2'")
                            .arg(stmt.target, stmt.member));
        }
        }
    }
    return true;
}

QString DecodeScript(const QByteArray& bytes)
{
    // The two bytes are the UTF-16 little-endian byte order mark. They are skipped, and an odd
    // last byte is dropped: 10 bytes give 4 characters.
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const ushort*>(bytes.constData() + 2),
                                  (bytes.size() - 2) / 2);
    // A file without that mark is read in the Western ANSI code page. A script saved as UTF-8 with
    // its own mark therefore starts with three non-ASCII characters and fails as "Invalid
    // character" in column 1.
    QTextCodec* ansi = QTextCodec::codecForName("Windows-1252");
    return ansi ? ansi->toUnicode(bytes) : QString::fromLatin1(bytes);
}

bool Compile(const QString& source, std::vector<Stmt>* program, ScriptError* error)
{
    QStringList lines = source.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Lines are split at the line feed, so the carriage return of a Windows line end is still
        // attached; the lexer would refuse it.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        std::vector<Token> tokens;
        if (!Tokenize(line, i + 1, &tokens, error))
            return false;
        std::vector<Token> statement;
        // The loop goes one step past the last token, so the end of the line closes a statement as
        // a colon does. In "a = 1 : b = 2" the colon at index 3 closes the first and t = 7 the
        // second.
        for (size_t t = 0; t <= tokens.size(); ++t) {
            if (t < tokens.size() && tokens[t].type != Tok::Colon) {
                statement.push_back(tokens[t]);
                continue;
            }
            // Blank lines, comment lines and doubled colons leave no tokens and add no statement.
            if (!statement.empty()) {
                Stmt stmt;
                if (!Parser(statement, i + 1).Statement(&stmt, error))
                    return false;
                // Option Explicit has to be the first statement, though comments and blank lines
                // may stand before it. A second one fails here as well.
                if (stmt.kind == Stmt::OptionExplicit && !program->empty()) {
                    *error = {i + 1, stmt.column, QStringLiteral("compilation error"),
                              QStringLiteral("Expected statement")};
                    return false;
                }
                program->push_back(std::move(stmt));
            }
            statement.clear();
        }
    }
    return true;
}

}  // namespace

// Replaces %NAME% by the variable's value and leaves unknown names as they are. Inserted values
// are not searched again, so a percent sign inside one starts no new reference.
QString ExpandEnvironmentReferences(const QString& text)
{
    QString result;
    int i = 0;
    while (i < text.size()) {
        const int start = text.indexOf(QLatin1Char('%'), i);
        const int end = start < 0 ? -1 : text.indexOf(QLatin1Char('%'), start + 1);
        // Without a second percent sign there is no reference left, and the rest is copied as it
        // stands.
        if (end < 0) {
            result += text.mid(i);
            break;
        }
        result += text.mid(i, start - i);
        const QByteArray name = text.mid(start + 1, end - start - 1).toLocal8Bit();
        if (!name.isEmpty() && qEnvironmentVariableIsSet(name.constData())) {
            result += qEnvironmentVariable(name.constData());
            i = end + 1;
        } else {
            result += text.mid(start, end - start);
            // The closing sign of an unknown name may open the next reference, so the search goes
            // on from it and not behind it. With X unset and HOME=/h, "a%X%HOME%" first yields
            // "a%X", then reads %HOME% and ends as "a%X/h".
            i = end;
        }
    }
    return result;
}

// Returns 0 when the script ran to its end and 1 for any failure, whose message is appended to
// output. Text already in output is kept.
int RunScriptHost(const QStringList& arguments, QString* output)
{
    bool logo = true;
    int i = 0;
    // A single-slash word is an option too; "/tmp/x.vbs" is a local path of the simulation.
    auto isOption = [](const QString& a) {
        return a.startsWith(QLatin1String("//"))
            || (a.startsWith(QLatin1Char('/')) && a.indexOf(QLatin1Char('/'), 1) < 0);
    };
    // Options count only in front of the script name; the first word that is not an option is the
    // script.
    for (; i < arguments.size() && isOption(arguments[i]); ++i) {
        QString option = Fold(arguments[i]);
        option.remove(0, option.startsWith(QLatin1String("//")) ? 2 : 1);
        if (option == QLatin1String("nologo")) {
            // The other known options, "logo", "b" and "i", are accepted without changing
            // anything.
            logo = false;
        } else if (option != QLatin1String("logo") && option != QLatin1String("b")
                   && option != QLatin1String("i")) {
            *output += QStringLiteral("Input Error: Unknown option \"%1\" specified.\n").arg(arguments[i]);
            return 1;
        }
    }
    // Printed only once the options have been read, so an unknown option is reported without the
    // banner.
    if (logo)
        *output += QStringLiteral("Windows Script Host (simulated)\n\n");
    if (i >= arguments.size()) {
        *output += QStringLiteral("Usage: CScript scriptname.extension [option...] [arguments...]\n");
        return 1;
    }
    const QString script = arguments[i];
    const QString local = QString::fromStdWString(WinPlatform::LocalPath(script.toStdWString()));
    QFile file(local);
    // The file is looked for before its ending is checked, so a missing file is reported as
    // missing whatever it is called. Messages show the path as it was given, not the local one.
    if (!QFileInfo(local).isFile() || !file.open(QIODevice::ReadOnly)) {
        *output += QStringLiteral("Input Error: Can not find script file \"%1\".\n").arg(script);
        return 1;
    }
    if (QFileInfo(local).suffix().compare(QLatin1String("vbs"), Qt::CaseInsensitive) != 0) {
        *output += QStringLiteral("Input Error: There is no script engine for file extension \".%1\".\n")
                       .arg(QFileInfo(local).suffix());
        return 1;
    }

    std::vector<Stmt> program;
    ScriptError error;
    // Run is reached only when the whole script has compiled. The Interpreter is a temporary, so
    // no variables pass from one script to the next.
    if (Compile(DecodeScript(file.readAll()), &program, &error) && Interpreter().Run(program, &error))
        return 0;
    // The position is put in front of the message, as in "x.vbs(3, 7) Microsoft VBScript
    // compilation error: Expected expression".
    const QString where = QStringLiteral("%1(%2, %3) ").arg(script).arg(error.line).arg(error.column);
    if (error.kind.isEmpty())
        *output += where + QStringLiteral("Script host simulation: ") + error.message + QLatin1Char('\n');
    else
        *output += where + QStringLiteral("Microsoft VBScript ") + error.kind + QStringLiteral(": ")
            + error.message + QLatin1Char('\n');
    return 1;
}
