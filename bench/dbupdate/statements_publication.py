"""statements_publication.py SAMPLE DEST FROM: a publication for bench/dbupdate.sh made of one
version after FROM with about 5,000 statements of mixed kinds, so that the cost of each
statement outweighs the fixed costs of a run: a few tables created by the initial script, a
command list of inserts and updates with a few table changes among them, and the version's
own update in the final script. DEST is made afresh from the publication SAMPLE, whose other
versions, module script and personalization pages are left out. The same FROM always gives
the same publication."""
import json
import os
import random
import shutil
import sys

sample, dest, start = sys.argv[1:4]
major, minor, release, build = (int(part) for part in start.split("."))
version = "%d.%d.%d.%d" % (major, minor, release + 1, 0)
rng = random.Random(20261213)

shutil.rmtree(dest, ignore_errors=True)
shutil.copytree(sample, dest, ignore=shutil.ignore_patterns("banco", "personalizacao"))
with open(os.path.join(dest, "modulos.sql"), "w", encoding="utf-8") as f:
    f.write("")

initial = "^\n".join([
    "CREATE TABLE IF NOT EXISTS tbl_cliente (codigo INT NOT NULL PRIMARY KEY, "
    "nome VARCHAR(100) NOT NULL, cidade VARCHAR(60) NULL, saldo DECIMAL(12,2) NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS tbl_produto (codigo INT NOT NULL PRIMARY KEY, "
    "descricao VARCHAR(120) NOT NULL, preco DECIMAL(12,2) NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS tbl_movimento (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
    "cliente INT NOT NULL, produto INT NOT NULL, quantidade INT NOT NULL)",
])

cities = ["São Paulo", "Curitiba", "Recife", "Porto Alegre", "Belém", "Goiânia", "Natal"]
commands = []


def command(sql, tabela):
    commands.append({"comando": sql, "tabela": tabela, "seq": str(len(commands) + 1)})


for n in range(1, 1501):
    command("INSERT INTO tbl_cliente (codigo, nome, cidade) VALUES (%d, 'Cliente %d', '%s')"
            % (n, n, rng.choice(cities)), "tbl_cliente")
for n in range(1, 1001):
    command("INSERT INTO tbl_produto (codigo, descricao, preco) VALUES (%d, 'Produto %d', %d.%02d)"
            % (n, n, rng.randint(1, 500), rng.randint(0, 99)), "tbl_produto")
command("ALTER TABLE tbl_cliente ADD COLUMN IF NOT EXISTS email VARCHAR(120) NULL", "tbl_cliente")
command("CREATE INDEX IF NOT EXISTS ix_movimento_cliente ON tbl_movimento (cliente)",
        "tbl_movimento")
for _ in range(1500):
    command("INSERT INTO tbl_movimento (cliente, produto, quantidade) VALUES (%d, %d, %d)"
            % (rng.randint(1, 1500), rng.randint(1, 1000), rng.randint(1, 20)), "tbl_movimento")
command("ALTER TABLE tbl_produto ADD COLUMN IF NOT EXISTS unidade VARCHAR(6) NOT NULL DEFAULT 'UN'",
        "tbl_produto")
for _ in range(500):
    n = rng.randint(1, 1500)
    command("UPDATE tbl_cliente SET saldo = saldo + %d, email = 'cliente%d@exemplo.com.br' "
            "WHERE codigo = %d" % (rng.randint(1, 900), n, n), "tbl_cliente")
for _ in range(490):
    command("UPDATE tbl_produto SET preco = preco * 1.05 WHERE codigo = %d"
            % rng.randint(1, 1000), "tbl_produto")

folder = os.path.join(dest, "banco", version)
os.makedirs(folder)
with open(os.path.join(folder, "inicial.sql"), "w", encoding="utf-8") as f:
    f.write(initial + "\n")
with open(os.path.join(folder, "tabelas.json"), "w", encoding="utf-8") as f:
    json.dump(commands, f, ensure_ascii=False, indent=0)
with open(os.path.join(folder, "final.sql"), "w", encoding="utf-8") as f:
    f.write("UPDATE tbl_versao SET versao = '%s'\n" % version)
print(version)
