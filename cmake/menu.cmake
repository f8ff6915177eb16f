# menu: modules
