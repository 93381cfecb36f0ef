CREATE TABLE IF NOT EXISTS %database%.tbl_historico_preco (
  codigo INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  produto INT NOT NULL,
  preco_anterior DECIMAL(12,2) NOT NULL,
  preco_novo DECIMAL(12,2) NOT NULL,
  alterado_em DATETIME NOT NULL
)^
DROP TRIGGER IF EXISTS trg_produto_preco^
SET TERM // ^
CREATE TRIGGER trg_produto_preco AFTER UPDATE ON tbl_produto FOR EACH ROW
BEGIN
  IF NEW.preco <> OLD.preco THEN
    INSERT INTO tbl_historico_preco (produto, preco_anterior, preco_novo, alterado_em)
    VALUES (NEW.codigo, OLD.preco, NEW.preco, NOW());
  END IF;
END//
SET TERM ^ //
