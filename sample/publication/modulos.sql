CREATE TABLE IF NOT EXISTS tbl_modulo (
  codigo INT NOT NULL PRIMARY KEY,
  nome VARCHAR(60) NOT NULL,
  ativo CHAR(1) NOT NULL DEFAULT 'N'
)^
REPLACE INTO tbl_modulo (codigo, nome, ativo) VALUES (1, 'Financeiro', 'S')^
REPLACE INTO tbl_modulo (codigo, nome, ativo) VALUES (2, 'Gestão de estoque', 'S')^
REPLACE INTO tbl_modulo (codigo, nome, ativo) VALUES (3, 'Nota fiscal eletrônica', 'S')^
REPLACE INTO tbl_modulo (codigo, nome, ativo) VALUES (4, 'Frente de loja', 'N')^
