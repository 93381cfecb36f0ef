INSERT INTO tbl_movimento_estoque (produto, quantidade, historico) VALUES (1, -1, 'Ajuste da versão 1.2.7.1')^
UPDATE tbl_versao SET versao = '1.2.7.1'^
