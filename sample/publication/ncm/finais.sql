DELETE FROM tbl_ncm WHERE descricao = ''^
