INSERT INTO tbl_produto (codigo, descricao, preco) VALUES (1, 'Produto de demonstração', 10.00)
  ON DUPLICATE KEY UPDATE descricao = VALUES(descricao)^
UPDATE tbl_versao SET versao = '1.2.8.0'^
