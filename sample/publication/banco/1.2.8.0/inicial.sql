CREATE TABLE IF NOT EXISTS tbl_venda (
  codigo INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  cliente INT NOT NULL,
  emissao DATE NOT NULL,
  total DECIMAL(12,2) NOT NULL DEFAULT 0
)^
DROP PROCEDURE IF EXISTS sp_total_cliente^
SET TERM $$ ^
CREATE PROCEDURE sp_total_cliente(IN p_cliente INT, OUT p_total DECIMAL(12,2))
BEGIN
  SELECT COALESCE(SUM(total), 0) INTO p_total FROM tbl_venda WHERE cliente = p_cliente;
END$$
SET TERM ^ $$
