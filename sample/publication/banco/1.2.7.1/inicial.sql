CREATE TABLE IF NOT EXISTS tbl_forma_pagamento (
  descricao VARCHAR(40) NOT NULL,
  prazo INT NOT NULL DEFAULT 0
)^
INSERT INTO tbl_forma_pagamento (descricao, prazo) VALUES ('Dinheiro', 0), ('Cartão de débito', 0)^
CREATE TABLE IF NOT EXISTS tbl_movimento_estoque (
  produto INT NOT NULL,
  quantidade DECIMAL(12,3) NOT NULL,
  historico VARCHAR(60) NOT NULL
)^
INSERT INTO tbl_movimento_estoque (produto, quantidade, historico) VALUES (1, 0, 'Saldo inicial')^
