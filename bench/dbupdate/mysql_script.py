"""mysql_script.py PUBLICATION DATA CONTROL FROM: the SQL that the database stage runs for a
publication, from the version after FROM to the newest, as one script for the mysql command:
each version's flag, conversion, read lock, initial script, command list and final script on
the data database, the module script, the nine personalization tables on the control database
and the flag reset. The "^"-separated scripts (with their SET TERM blocks) become statements
ended by "~~"."""
import json
import os
import sys

TABLES = ["menudef", "formdef", "editdef", "tabledef", "fielddef", "reportdefgeral",
          "reportdefperso", "sqldef", "viewdef"]
END = "~~"


def statements(script):
    """The statements of a "^"-separated script, as the update's script processor splits it."""
    delimiter, found, current, i = "^", [], [], 0

    def close():
        nonlocal delimiter
        text = "".join(current).strip()
        current.clear()
        if text.upper().startswith("SET TERM "):
            delimiter = text[9:].split()[0]
        elif text:
            found.append(text)

    while i < len(script):
        c = script[i]
        if script.startswith(delimiter, i):
            i += len(delimiter)  # before close(), which may change the delimiter
            close()
        elif c in "'\"`":
            j = i + 1
            while j < len(script) and script[j] != c:
                j += 2 if script[j] == "\\" else 1
            current.append(script[i:j + 1])
            i = j + 1
        elif script.startswith("/*", i):
            j = script.find("*/", i + 2)
            j = len(script) if j < 0 else j + 2
            current.append(script[i:j])
            i = j
        elif script.startswith("-- ", i) or c == "#":
            j = script.find("\n", i)
            j = len(script) if j < 0 else j
            current.append(script[i:j])
            i = j
        else:
            current.append(c)
            i += 1
    close()
    return found


def version_key(name):
    return tuple(int(part) for part in name.split("."))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    publication, data, control, start = sys.argv[1:5]
    out = ["DELIMITER " + END]

    def run(script, database=None):
        if database:
            script = script.replace("%database%", database)
        out.extend(statement + END for statement in statements(script))

    run("USE " + data)
    banco = os.path.join(publication, "banco")
    versions = sorted((v for v in os.listdir(banco) if version_key(v) > version_key(start)),
                      key=version_key)
    for version in versions:
        folder = os.path.join(banco, version)
        run("UPDATE tbl_versao SET atualizar = 1")
        if version == "1.2.7.0":
            for database in (control, data):
                run("ALTER DATABASE %s CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci" % database)
        # The stage's read lock ends with its own connection at once.
        run("FLUSH TABLES WITH READ LOCK^UNLOCK TABLES")
        run(read(os.path.join(folder, "inicial.sql")), data)
        for command in json.loads(read(os.path.join(folder, "tabelas.json"))):
            run(command["comando"])
        run(read(os.path.join(folder, "final.sql")), data)
    run(read(os.path.join(publication, "modulos.sql")), data)
    run("USE " + control)
    for table in TABLES:
        page = 1
        while os.path.exists(os.path.join(publication, "personalizacao", table, "%d.json" % page)):
            path = os.path.join(publication, "personalizacao", table, "%d.json" % page)
            for command in json.loads(read(path)):
                run(command["comando"])
            page += 1
    run("USE " + data)
    run("UPDATE tbl_versao SET atualizar = 0")
    sys.stdout.write("\n".join(out) + "\n")


main()
